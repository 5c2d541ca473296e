#include "app/RenderOptions.h"

#include <charconv>
#include <cctype>
#include <set>
#include <string_view>

#include "UnitGMaps/Presets.h"
#include "app/AreaArgument.h"

namespace satview {

namespace {

constexpr int kMaxSide = 100000;

const char kUsage[] =
    "usage: satview render (--preset N | --area W,S,E,N) [--size WxH] --output FILE.png\n"
    "       [--world-file] [--band-rows N] [--fast] [--offline]\n"
    "  --preset N      1 \"Afrique occidentale\", 2 \"Tour Eiffel\", 3 \"Maxi Zoom Tour Eiffel\"\n"
    "  --area W,S,E,N  west, south, east, north in degrees, West < East and South < North\n"
    "  --size WxH      space for the picture in pixels, each side 1..100000 (default 521x473);\n"
    "                  the picture takes the area's shape within it\n"
    "  --output FILE   the picture to write, replaced whole or not at all: a GeoTIFF\n"
    "                  (WGS 84) when FILE ends in .tif or .tiff, else a PNG\n"
    "  --world-file    with a PNG, also write FILE.pgw and FILE.prj (WGS 84)\n"
    "  --band-rows N   fill and write N rows at a time (default: as many as fit in\n"
    "                  64 MB); the picture is the same for every N\n"
    "  --fast          8 connections at once, no pause after each tile, tile cache on,\n"
    "                  each unless a setting says otherwise\n"
    "  --offline       draw only tiles from the cache and say how many it lacked\n"
    "The settings come from the settings file, the environment and the settings\n"
    "flags, as for the window.\n";

bool ParseInt(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

void ApplyPreset(const std::string& value, TRenderOptions& options) {
  int n = 0;
  if (!ParseInt(value, n) || n < 1 || n > static_cast<int>(kPresets.size()))
    throw ERenderUsage("--preset needs 1, 2 or 3, got '" + value + "'");
  options.Area = kPresets[n - 1].Area;
}

void ApplyArea(const std::string& value, TRenderOptions& options) {
  try {
    options.Area = ParseAreaText(value);
  } catch (const EAreaArgumentError& error) {
    throw ERenderUsage(error.what());
  }
}

void ApplySize(const std::string& value, TRenderOptions& options) {
  const size_t x = value.find('x');
  int width = 0;
  int height = 0;
  if (x == std::string::npos || !ParseInt(std::string_view(value).substr(0, x), width) ||
      !ParseInt(std::string_view(value).substr(x + 1), height) || width < 1 || height < 1 ||
      width > kMaxSide || height > kMaxSide)
    throw ERenderUsage("--size needs WxH, two whole numbers from 1 to " + std::to_string(kMaxSide) +
                       ", got '" + value + "'");
  options.Width = width;
  options.Height = height;
}

void ApplyBandRows(const std::string& value, TRenderOptions& options) {
  int rows = 0;
  if (!ParseInt(value, rows) || rows < 1 || rows > kMaxSide)
    throw ERenderUsage("--band-rows needs a whole number from 1 to " + std::to_string(kMaxSide) + ", got '" +
                       value + "'");
  options.BandRows = rows;
}

void ApplyWorldFile(const std::string&, TRenderOptions& options) { options.WorldFile = true; }

void ApplyOutput(const std::string& value, TRenderOptions& options) {
  if (value.empty()) throw ERenderUsage("--output needs a file name");
  options.Output = value;
}

void ApplyFast(const std::string&, TRenderOptions& options) { options.Fast = true; }
void ApplyOffline(const std::string&, TRenderOptions& options) { options.Offline = true; }

struct TOption {
  std::string_view Name;
  // Options of one group exclude each other; an option without a group may be given once.
  std::string_view Group;
  void (*Apply)(const std::string& value, TRenderOptions& options);
  bool TakesValue = true;  // false: a switch, given alone (--fast), never --fast=VALUE
};

constexpr TOption kOptions[] = {
    {"--preset", "area", ApplyPreset},
    {"--area", "area", ApplyArea},
    {"--size", "", ApplySize},
    {"--output", "", ApplyOutput},
    {"--world-file", "", ApplyWorldFile, false},
    {"--band-rows", "", ApplyBandRows},
    {"--fast", "", ApplyFast, false},
    {"--offline", "", ApplyOffline, false},
};

std::string GivenTwice(const TOption& option) {
  if (option.Group.empty()) return std::string(option.Name) + " given twice";
  std::string names;
  for (const TOption& o : kOptions) {
    if (o.Group != option.Group) continue;
    if (!names.empty()) names += " and ";
    names += o.Name;
  }
  return "give one of " + names + ", once";
}

}  // namespace

TRenderOptions ParseRenderOptions(const std::vector<std::string>& args) {
  TRenderOptions options;
  std::set<std::string_view> given;  // option names and groups
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (name == "--help" || name == "-h") {
      options.Help = true;
      return options;
    }
    if (!name.starts_with("--")) throw ERenderUsage("unexpected argument '" + name + "'");
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const TOption* option = nullptr;
    for (const TOption& o : kOptions)
      if (o.Name == name) option = &o;
    if (!option) throw ERenderUsage("unknown option '" + name + "'");
    if (!option->TakesValue) {
      if (value) throw ERenderUsage(name + " takes no value");
      value.emplace();
    } else if (!value) {
      if (i + 1 >= args.size()) throw ERenderUsage(name + " needs a value");
      value = args[++i];
    }
    if (!given.insert(option->Group.empty() ? option->Name : option->Group).second)
      throw ERenderUsage(GivenTwice(*option));
    option->Apply(*value, options);
  }
  if (!options.Area) throw ERenderUsage("give --preset N or --area W,S,E,N");
  if (!given.contains("--output")) throw ERenderUsage("give --output FILE.png");
  if (options.WorldFile && OutputIsTiff(options.Output))
    throw ERenderUsage("--world-file goes with a PNG; a GeoTIFF carries its place itself");
  return options;
}

bool OutputIsTiff(const std::string& Output) {
  const size_t dot = Output.rfind('.');
  if (dot == std::string::npos || Output.find('/', dot) != std::string::npos) return false;
  std::string ext = Output.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "tif" || ext == "tiff";
}

const char* RenderUsage() { return kUsage; }

}  // namespace satview
