/*
 * Turns the arguments of a render into a TRenderOptions by way of one table, kOptions, which pairs
 * an option's name with the function that checks its value and stores it. ParseRenderOptions
 * splits an argument into name and value, finds the row, refuses a repeat and calls that row's
 * Apply. Rules that join several options wait until the loop is over, because options may come in
 * any order. Refusals leave as ERenderUsage with one line for the user. PlanRequestOf then hands
 * the finished options to the planning of the fill, with the output's extension helping to decide
 * how pixels are sampled.
 */
#include "app/RenderOptions.h"

#include "base/Text.h"

#include <cctype>
#include <charconv>
#include <set>
#include <string_view>

#include "app/AreaArgument.h"

namespace satview {

namespace {

constexpr int kMaxSide = kMaxPictureSide;
// 2^40 is 1,099,511,627,776, the tile count of the whole world at zoom 20 (2^20 by 2^20). The one
// must be an int64_t: shifting a 32-bit int by 40 is undefined.
constexpr int64_t kMaxTilesLimit = int64_t{1} << 40;

// Limits and defaults are written out here as plain digits, so a change to a constant or to a
// default in TRenderOptions has to be repeated in this text.
const char kUsage[] =
    "usage: satview render (--preset N | --area W,S,E,N) [--size WxH] --output FILE.png\n"
    "       [--world-file] [--band-rows N] [--fast] [--offline]\n"
    "       [--resampling nearest|bilinear|cubic] [--zoom Z] [--max-tiles N] [--dry-run]\n"
    "  --preset N      1 \"Afrique occidentale\", 2 \"Tour Eiffel\", 3 \"Maxi Zoom Tour Eiffel\"\n"
    "  --area W,S,E,N  west, south, east, north in degrees, West < East and South < North,\n"
    "                  longitudes within -180..180, latitudes within -90..90\n"
    "  --size WxH      space for the picture in pixels, each side 1..100000 (default 521x473);\n"
    "                  the picture takes the area's shape within it, never larger\n"
    "  --output FILE   the picture to write, replaced whole or not at all: a GeoTIFF\n"
    "                  (WGS 84) when FILE ends in .tif or .tiff, a PNG when in .png\n"
    "  --world-file    with a PNG, also write FILE.pgw and FILE.prj (WGS 84)\n"
    "  --band-rows N   fill and write N rows at a time (default: as many as fit in\n"
    "                  64 MB); the picture is the same for every N\n"
    "  --fast          8 connections at once, no pause after each tile, tile cache on,\n"
    "                  each unless a setting says otherwise\n"
    "  --offline       draw only tiles from the cache and say how many it lacked\n"
    "  --resampling K  sample each pixel at its centre through the projection: nearest,\n"
    "                  bilinear or cubic; a GeoTIFF or world file is sampled so by\n"
    "                  default (nearest), a plain PNG is painted tile by tile without it\n"
    "  --zoom Z        the tiles' zoom, 0 (the whole world) to 20; without --size the\n"
    "                  picture takes the zoom's own resolution at the area's middle\n"
    "  --max-tiles N   allow N tiles (default 10000)\n"
    "  --dry-run       print the level and zoom, picture size, tiles and how many of\n"
    "                  them the cache holds fresh; fetch and write nothing\n"
    "The level that render and --dry-run print counts the other way from the zoom:\n"
    "level = 20 - zoom (level 16 is zoom 4, level 0 is zoom 20); the dry run's\n"
    "line gives both, as \"level 16 (zoom 4)\".\n"
    "The settings come from the settings file, the environment and the settings\n"
    "flags, as for the window.\n";

// The whole text must be a number: "12px" stops from_chars at 'p', so ptr differs from end and the
// result is false. Empty text, a leading space or '+', and a number beyond int fail too. After a
// false result value is not to be used, since "12px" has already stored 12.
bool ParseInt(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// The area parser's error becomes ERenderUsage, so a bad value is reported with the usage like
// other command line mistakes.
void ApplyPreset(const std::string& value, TRenderOptions& options) {
  try {
    options.Area = ParsePresetText(value);
  } catch (const EAreaArgumentError& error) {
    throw ERenderUsage(error.what());
  }
}

// Writes the same field as ApplyPreset; their common group in kOptions keeps one from overwriting
// the other.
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
  // The test for npos has to come first, as x + 1 would wrap to 0 and parse the text from its
  // start. The split is at the first 'x': "800x600x2" leaves "600x2" for the height, which
  // ParseInt refuses.
  if (x == std::string::npos || !ParseInt(std::string_view(value).substr(0, x), width) ||
      !ParseInt(std::string_view(value).substr(x + 1), height) || width < 1 || height < 1 ||
      width > kMaxSide || height > kMaxSide)
    throw ERenderUsage("--size needs WxH, two whole numbers from 1 to " + std::to_string(kMaxSide) +
                       ", got '" + value + "'");
  options.Width = width;
  options.Height = height;
  // Tells a typed 521x473 from the same default, which matters with --zoom: only without a given
  // size does the picture take the zoom's own resolution.
  options.SizeGiven = true;
}

// Zero is refused although it is the field's default: the automatic choice is had by leaving the
// option out.
void ApplyBandRows(const std::string& value, TRenderOptions& options) {
  int rows = 0;
  if (!ParseInt(value, rows) || rows < 1 || rows > kMaxSide)
    throw ERenderUsage("--band-rows needs a whole number from 1 to " + std::to_string(kMaxSide) + ", got '" +
                       value + "'");
  options.BandRows = rows;
}

// A switch ignores its value; the parameter is there so that the function fits TOption::Apply.
void ApplyWorldFile(const std::string&, TRenderOptions& options) { options.WorldFile = true; }

void ApplyOutput(const std::string& value, TRenderOptions& options) {
  // "--output=" arrives here as an empty value.
  if (value.empty()) throw ERenderUsage("--output needs a file name");
  // "-" is standard output, which carries a PNG.
  if (value != "-" && !OutputIsWritable(value))
    throw ERenderUsage(
        "--output: satview writes FILE.png, FILE.tif or FILE.tiff (or - for standard output), got " +
        QuoteForMessage(value));
  options.Output = value;
}

void ApplyResampling(const std::string& value, TRenderOptions& options) {
  // An unknown name leaves the optional empty, which the next test turns into a refusal.
  options.Resampling = satview::ResamplingNamed(value);
  if (!options.Resampling)
    throw ERenderUsage("--resampling needs nearest, bilinear or cubic, got '" + value + "'");
}

// Zoom 0 is a real choice, so "not given" is the empty optional and not a number.
void ApplyZoom(const std::string& value, TRenderOptions& options) {
  int zoom = 0;
  if (!ParseInt(value, zoom) || zoom < 0 || zoom > kMaxDepth)
    throw ERenderUsage("--zoom needs a whole number from 0 to " + std::to_string(kMaxDepth) + ", got '" +
                       value + "'");
  options.Zoom = zoom;
}

// Parsed as int64_t rather than through ParseInt, since the limit lies far beyond int: 5000000000
// is a valid count.
void ApplyMaxTiles(const std::string& value, TRenderOptions& options) {
  int64_t tiles = 0;
  const char* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, tiles);
  if (ec != std::errc() || ptr != end || tiles < 1 || tiles > kMaxTilesLimit)
    throw ERenderUsage("--max-tiles needs a whole number from 1 to " + std::to_string(kMaxTilesLimit) +
                       ", got '" + value + "'");
  options.MaxTiles = tiles;
}

void ApplyDryRun(const std::string&, TRenderOptions& options) { options.DryRun = true; }

void ApplyFast(const std::string&, TRenderOptions& options) { options.Fast = true; }
void ApplyOffline(const std::string&, TRenderOptions& options) { options.Offline = true; }

struct TOption {
  std::string_view Name;
  // Options of one group exclude each other; an option without a group may be given once.
  std::string_view Group;
  void (*Apply)(const std::string& value, TRenderOptions& options);
  bool TakesValue = true;  // false: a switch, given alone (--fast), never --fast=VALUE
};

// A new option needs a row here and its lines in kUsage. Group names carry no dashes, so they
// cannot clash with an option name in the set of those already given.
constexpr TOption kOptions[] = {
    {"--preset", "area", ApplyPreset},
    {"--area", "area", ApplyArea},
    {"--size", "", ApplySize},
    {"--output", "", ApplyOutput},
    {"--world-file", "", ApplyWorldFile, false},
    {"--band-rows", "", ApplyBandRows},
    {"--fast", "", ApplyFast, false},
    {"--offline", "", ApplyOffline, false},
    {"--resampling", "", ApplyResampling},
    {"--zoom", "", ApplyZoom},
    {"--max-tiles", "", ApplyMaxTiles},
    {"--dry-run", "", ApplyDryRun, false},
};

// For a grouped option the message names the whole group, "give one of --preset and --area, once",
// whether the two were mixed or one was repeated.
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
  // The views point at the literals in kOptions, which outlive the loop; a view of the local name
  // would dangle after its round.
  std::set<std::string_view> given;  // option names and groups
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Returns before the closing checks, so Area may be empty: the caller must look at Help before
    // planning. After an option that needs a value, as in "--output --help", the word is taken as
    // that value instead.
    if (name == "--help" || name == "-h") {
      options.Help = true;
      return options;
    }
    if (!name.starts_with("--")) throw ERenderUsage("unexpected argument '" + name + "'");
    // Cut at the first '=', so a value may hold more of them: "--output=a=b.png" gives "a=b.png".
    // The value is copied before resize drops it from name.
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
      // Gives switches an empty string, so that *value below is valid for them too. "--fast=" was
      // refused above, as its value is present though empty.
      value.emplace();
    } else if (!value) {
      if (i + 1 >= args.size()) throw ERenderUsage(name + " needs a value");
      // The next argument is taken whatever it looks like, which lets "--area -17,4,16,25" start
      // with a minus sign.
      value = args[++i];
    }
    // Grouped options enter the set under the group's name, so --area after --preset finds "area"
    // already there.
    if (!given.insert(option->Group.empty() ? option->Name : option->Group).second)
      throw ERenderUsage(GivenTwice(*option));
    option->Apply(*value, options);
  }
  if (!options.Area) throw ERenderUsage("give --preset N or --area W,S,E,N");
  // A dry run writes nothing and may leave Output empty, which SamplesThroughProjection has to
  // allow for.
  if (!given.contains("--output") && !options.DryRun) throw ERenderUsage("give --output FILE.png");
  if (options.WorldFile && options.Output == "-")
    throw ERenderUsage("--world-file needs a file name for --output; standard output carries only the PNG");
  if (options.WorldFile && OutputIsTiff(options.Output))
    throw ERenderUsage("--world-file goes with a PNG; a GeoTIFF carries its place itself");
  return options;
}

namespace {

// The name's extension, without its dot; empty when the last part of the
// path has none.
std::string_view Extension(std::string_view Output) {
  // A slash after the last dot means the dot belongs to a directory: "maps.d/picture" has no
  // extension.
  const size_t dot = Output.rfind('.');
  if (dot == std::string_view::npos || Output.find('/', dot) != std::string_view::npos) return {};
  return Output.substr(dot + 1);
}

}  // namespace

bool OutputIsTiff(const std::string& Output) {
  const std::string_view ext = Extension(Output);
  return EqualsNoCase(ext, "tif") || EqualsNoCase(ext, "tiff");
}

bool OutputIsWritable(const std::string& Output) {
  return OutputIsTiff(Output) || EqualsNoCase(Extension(Output), "png");
}

// A dry run without --output counts as a plain PNG unless --resampling or --world-file is given,
// so its tile count can differ from that of a GeoTIFF of the same area.
bool SamplesThroughProjection(const TRenderOptions& Options) {
  return Options.Resampling || Options.WorldFile || (!Options.Output.empty() && OutputIsTiff(Options.Output));
}

TPlanRequest PlanRequestOf(const TRenderOptions& options) {
  TPlanRequest request;
  // Area must be set, as dereferencing an empty optional is undefined; ParseRenderOptions ensures
  // it except when it returns for help.
  request.Area = *options.Area;
  request.Width = options.Width;
  request.Height = options.Height;
  request.SizeGiven = options.SizeGiven;
  request.Zoom = options.Zoom;
  request.Projected = SamplesThroughProjection(options);
  // Nearest also fills the field when the picture is not sampled at all; Projected is what tells
  // the two apart.
  request.Resampling = options.Resampling.value_or(TResampling::Nearest);
  request.BandRows = options.BandRows;
  return request;
}

const char* RenderUsage() { return kUsage; }

}  // namespace satview
