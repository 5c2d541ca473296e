#include "app/RenderOptions.h"

#include <charconv>
#include <set>
#include <string_view>

#include "UnitGMaps/Presets.h"
#include "app/AreaArgument.h"

namespace {

constexpr int kMaxSide = 20000;

const char kUsage[] =
    "usage: satview render (--preset N | --area W,S,E,N) [--size WxH] --output FILE.png\n"
    "  --preset N      1 \"Afrique occidentale\", 2 \"Tour Eiffel\", 3 \"Maxi Zoom Tour Eiffel\"\n"
    "  --area W,S,E,N  west, south, east, north in degrees, West < East and South < North\n"
    "  --size WxH      space for the picture in pixels, each side 1..20000 (default 521x473);\n"
    "                  the picture takes the area's shape within it\n"
    "  --output FILE   the PNG file to write; it is replaced whole or not at all\n"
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

void ApplyOutput(const std::string& value, TRenderOptions& options) {
  if (value.empty()) throw ERenderUsage("--output needs a file name");
  options.Output = value;
}

struct TOption {
  std::string_view Name;
  // Options of one group exclude each other; an option without a group may be given once.
  std::string_view Group;
  void (*Apply)(const std::string& value, TRenderOptions& options);
};

constexpr TOption kOptions[] = {
    {"--preset", "area", ApplyPreset},
    {"--area", "area", ApplyArea},
    {"--size", "", ApplySize},
    {"--output", "", ApplyOutput},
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
    if (!value) {
      if (i + 1 >= args.size()) throw ERenderUsage(name + " needs a value");
      value = args[++i];
    }
    if (!given.insert(option->Group.empty() ? option->Name : option->Group).second)
      throw ERenderUsage(GivenTwice(*option));
    option->Apply(*value, options);
  }
  if (!options.Area) throw ERenderUsage("give --preset N or --area W,S,E,N");
  if (!given.contains("--output")) throw ERenderUsage("give --output FILE.png");
  return options;
}

const char* RenderUsage() { return kUsage; }
