/*
 * Pins down how render's arguments are parsed, table by table: a row pairs an argument list with
 * either the exact error text or the parsed values it must give. ParseRenderOptions is called
 * directly on the words that would follow "render", without starting the program. Two further
 * tables check the extension rules, which the parser's rows meet again when they refuse a picture
 * name or mix a GeoTIFF with a world file. The last tests compare the help text with the program's
 * own level and zoom conversion. The tests share no changing state, so they may run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "UnitGMaps/Presets.h"
#include "app/RenderOptions.h"
#include "tiles/TileId.h"

using namespace satview;

namespace {

// Puts a space after each argument, the last one too, so {"--preset", "1"} gives "--preset 1 " and
// an empty list gives "". The result is only a label for failure messages; nothing parses it
// again, so arguments that hold spaces need no quoting.
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += a + " ";
  return text;
}

// Each row must be refused with ERenderUsage and exactly this text, which also pins which fault is
// reported first. A fault in an argument itself comes before a missing one: {"--fast", "--output"}
// complains of the output's value, not of the absent area. Of the missing ones, the area comes
// before the output, as the empty list shows.
TEST(ParseRenderOptions, BadArgumentsAreUsageErrors) {
  struct TRow {
    std::vector<std::string> Args;
    // Compared whole, including the quoted value just as it was typed, so rewording a message in
    // the parser means changing its rows here.
    const char* Message;
  };
  // The numbers sit just past the limits or past a type's width: 100001 is one over the size
  // limit, 2147483648 is one more than a 32-bit int holds, and 1099511627777 is 2^40 + 1. They
  // must be refused rather than wrap into range. "0x100" is a width of 0 and a height of 100, not
  // a hexadecimal number. The world file is refused with a TIFF whichever of the two flags comes
  // first, so that check cannot depend on their order.
  const TRow rows[] = {
      {{"--output=p.png"}, "give --preset N or --area W,S,E,N"},
      {{"--preset", "1"}, "give --output FILE.png"},
      {{"--preset", "0"}, "--preset needs 1, 2 or 3, got '0'"},
      {{"--preset", "4"}, "--preset needs 1, 2 or 3, got '4'"},
      {{"--preset", "1x"}, "--preset needs 1, 2 or 3, got '1x'"},
      {{"--preset=1", "--area=0,0,1,1"}, "give one of --preset and --area, once"},
      {{"--area", "1,2,3"}, "--area needs four finite numbers W,S,E,N, got '1,2,3'"},
      {{"--area", "1,2,3,4,5"}, "--area needs four finite numbers W,S,E,N, got '1,2,3,4,5'"},
      {{"--area", "0,0,nan,1"}, "--area needs four finite numbers W,S,E,N, got '0,0,nan,1'"},
      {{"--area", "0,0,inf,1"}, "--area needs four finite numbers W,S,E,N, got '0,0,inf,1'"},
      {{"--area", "0,,1,1"}, "--area needs four finite numbers W,S,E,N, got '0,,1,1'"},
      {{"--area", "2,0,1,1"}, "--area: West must be less than East"},
      {{"--area", "1,0,1,1"}, "--area: West must be less than East"},
      {{"--area", "0,1,1,1"}, "--area: South must be less than North"},
      {{"--preset", "1", "--size", "0x100"},
       "--size needs WxH, two whole numbers from 1 to 100000, got '0x100'"},
      {{"--preset", "1", "--size", "100001x100"},
       "--size needs WxH, two whole numbers from 1 to 100000, got '100001x100'"},
      {{"--preset", "1", "--size", "100x100001"},
       "--size needs WxH, two whole numbers from 1 to 100000, got '100x100001'"},
      {{"--preset", "1", "--band-rows", "0"}, "--band-rows needs a whole number from 1 to 100000, got '0'"},
      {{"--preset", "1", "--band-rows", "-3"}, "--band-rows needs a whole number from 1 to 100000, got '-3'"},
      {{"--preset", "1", "--band-rows", "100001"},
       "--band-rows needs a whole number from 1 to 100000, got '100001'"},
      {{"--preset", "1", "--band-rows=2x"}, "--band-rows needs a whole number from 1 to 100000, got '2x'"},
      {{"--preset", "1", "--band-rows", "5", "--band-rows", "5"}, "--band-rows given twice"},
      {{"--preset", "1", "--world-file=yes"}, "--world-file takes no value"},
      {{"--preset", "1", "--world-file", "--world-file"}, "--world-file given twice"},
      {{"--preset", "1", "--output", "p.tif", "--world-file"},
       "--world-file goes with a PNG; a GeoTIFF carries its place itself"},
      {{"--preset", "1", "--world-file", "--output", "p.TIFF"},
       "--world-file goes with a PNG; a GeoTIFF carries its place itself"},
      {{"--preset", "1", "--world-file"}, "give --output FILE.png"},
      {{"--preset", "1", "--size", "100"}, "--size needs WxH, two whole numbers from 1 to 100000, got '100'"},
      {{"--preset", "1", "--size", "100x-5"},
       "--size needs WxH, two whole numbers from 1 to 100000, got '100x-5'"},
      {{"--preset", "1", "--size", "99999999999x1"},
       "--size needs WxH, two whole numbers from 1 to 100000, got '99999999999x1'"},
      {{"--preset", "1", "--output"}, "--output needs a value"},
      {{"--preset", "1", "--output="}, "--output needs a file name"},
      {{"--preset", "1", "--output=p.png", "--output", "q.png"}, "--output given twice"},
      {{"--size=1x1", "--size", "2x2"}, "--size given twice"},
      {{"--area=0,0,1,1", "--preset", "1"}, "give one of --preset and --area, once"},
      {{"--preset", "1", "--preset", "1"}, "give one of --preset and --area, once"},
      {{"--preset", "3", "--output", "p.png", "-o"}, "unexpected argument '-o'"},
      {{"--preset", "1", "--size", "2147483648x1"},
       "--size needs WxH, two whole numbers from 1 to 100000, got '2147483648x1'"},
      {{"--area", "0,0,1,1e999", "--output", "p.png"},
       "--area needs four finite numbers W,S,E,N, got '0,0,1,1e999'"},
      {{}, "give --preset N or --area W,S,E,N"},
      {{"--preset", "1", "--colour", "3"}, "unknown option '--colour'"},
      // Areas that leave the world, and names of pictures satview does not write.
      {{"--area", "2,48,3,95", "--output", "p.tif"}, "--area: latitudes go from -90 to 90, got 95"},
      {{"--area", "2,-90.5,3,48", "--output", "p.tif"}, "--area: latitudes go from -90 to 90, got -90.5"},
      {{"--area", "-181,0,3,48", "--output", "p.tif"}, "--area: longitudes go from -180 to 180, got -181"},
      {{"--area", "170,0,180.000001,48", "--output", "p.tif"},
       "--area: longitudes go from -180 to 180, got 180.000001"},
      {{"--area", "-200,0,-190,48"}, "--area: longitudes go from -180 to 180, got -200"},
      {{"--preset", "1", "--output", "p.jpg"},
       "--output: satview writes FILE.png, FILE.tif or FILE.tiff (or - for standard output), got 'p.jpg'"},
      {{"--preset", "1", "--output", "p"},
       "--output: satview writes FILE.png, FILE.tif or FILE.tiff (or - for standard output), got 'p'"},
      {{"--preset", "1", "--output", "--x"},
       "--output: satview writes FILE.png, FILE.tif or FILE.tiff (or - for standard output), got '--x'"},
      {{"--preset", "1", "--output", "a.png/p"},
       "--output: satview writes FILE.png, FILE.tif or FILE.tiff (or - for standard output), got 'a.png/p'"},
      {{"--preset", "1", "--output", "p.png.gz"},
       "--output: satview writes FILE.png, FILE.tif or FILE.tiff (or - for standard output), got 'p.png.gz'"},
      {{"--preset", "1", "--output", "p.png", "--resampling", "lanczos"},
       "--resampling needs nearest, bilinear or cubic, got 'lanczos'"},
      {{"--preset", "1", "--output", "p.png", "--resampling", "Nearest"},
       "--resampling needs nearest, bilinear or cubic, got 'Nearest'"},
      {{"--preset", "1", "--output", "p.png", "--zoom", "21"},
       "--zoom needs a whole number from 0 to 20, got '21'"},
      {{"--preset", "1", "--output", "p.png", "--zoom=-1"},
       "--zoom needs a whole number from 0 to 20, got '-1'"},
      {{"--preset", "1", "--output", "p.png", "--zoom", "3", "--zoom", "3"}, "--zoom given twice"},
      {{"--preset", "1", "--output", "p.png", "--zoom", "3", "--max-tiles", "0"},
       "--max-tiles needs a whole number from 1 to 1099511627776, got '0'"},
      {{"--preset", "1", "--output", "p.png", "--zoom", "3", "--max-tiles", "1099511627777"},
       "--max-tiles needs a whole number from 1 to 1099511627776, got '1099511627777'"},
      {{"--preset", "1", "--dry-run=yes"}, "--dry-run takes no value"},
      {{"--preset", "1", "--dry-run", "--output", "p.webp"},
       "--output: satview writes FILE.png, FILE.tif or FILE.tiff (or - for standard output), got 'p.webp'"},
      {{"--preset", "1", "picture.png"}, "unexpected argument 'picture.png'"},
      {{"--preset", "1", "--output", "p.png", "--fast=yes"}, "--fast takes no value"},
      {{"--preset", "1", "--output", "p.png", "--fast="}, "--fast takes no value"},
      {{"--preset", "1", "--output", "p.png", "--offline=1"}, "--offline takes no value"},
      {{"--fast", "--preset", "1", "--fast"}, "--fast given twice"},
      {{"--offline", "--offline", "--preset", "1"}, "--offline given twice"},
      {{"--fast", "--output"}, "--output needs a value"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Joined(row.Args));
    // Stays empty when nothing is thrown. No row expects an empty message, so arguments accepted
    // by mistake fail the comparison below.
    std::string message;
    // Catches the usage error alone. An exception of another type leaves the loop and fails the
    // test, so a number parser's own exception cannot pass for a proper refusal.
    try {
      ParseRenderOptions(row.Args);
    } catch (const ERenderUsage& e) {
      message = e.what();
    }
    EXPECT_EQ(row.Message, message);
  }
}

// Checks that accepted arguments arrive unchanged and that omitted ones get their defaults: 521 by
// 473 pixels, no world file, 0 band rows, and neither fast nor offline.
TEST(ParseRenderOptions, GoodArguments) {
  struct TRow {
    std::vector<std::string> Args;
    TGeoRect Area;
    int Width, Height;
    std::string Output;
    // The rows are filled by position, and these defaults let a row stop after Output. A new field
    // belongs at the end, with a default, or the existing rows shift their values into the wrong
    // fields.
    bool WorldFile = false;
    int BandRows = 0;
    bool Fast = false;
    bool Offline = false;
  };
  // Some rows settle how words are split. "--output=a=b.png" is cut at the first '=', leaving
  // "a=b.png". The word after "--output" is its value even when it begins with dashes, as in
  // "--x.png". Leading zeros do not mean octal: "007x0100" is 7 by 100. The area that reaches
  // exactly 180 and 90 degrees shows that the limits themselves are allowed.
  const TRow rows[] = {
      {{"--preset", "1", "--output", "p.png"}, kPresets[0].Area, 521, 473, "p.png"},
      {{"--fast", "--preset", "1", "--output", "p.png"}, kPresets[0].Area, 521, 473, "p.png", false, 0, true},
      {{"--preset", "2", "--offline", "--output", "p.png"},
       kPresets[1].Area,
       521,
       473,
       "p.png",
       false,
       0,
       false,
       true},
      // A switch takes no value, so the word after it is the next argument.
      {{"--output", "p.png", "--offline", "--fast", "--preset", "3"},
       kPresets[2].Area,
       521,
       473,
       "p.png",
       false,
       0,
       true,
       true},
      {{"--output=o.png", "--preset=3"}, kPresets[2].Area, 521, 473, "o.png"},
      {{"--area", "-180,-85.05,180,85.05", "--size", "1x20000", "--output", "--x.png"},
       {-180, -85.05, 180, 85.05},
       1,
       20000,
       "--x.png"},
      {{"--area", "-180,-90,180,90", "--output", "world.PNG"}, {-180, -90, 180, 90}, 521, 473, "world.PNG"},
      {{"--area=-0.5,1e-3,2.5e1,89.9", "--size=20000x1", "--output=a=b.png"},
       {-0.5, 0.001, 25, 89.9},
       20000,
       1,
       "a=b.png"},
      {{"--preset", "2", "--size", "007x0100", "--output", "p.Png"}, kPresets[1].Area, 7, 100, "p.Png"},
      {{"--preset", "1", "--size", "100000x100000", "--output", "big.tif", "--band-rows", "1"},
       kPresets[0].Area,
       100000,
       100000,
       "big.tif",
       false,
       1},
      {{"--world-file", "--preset", "1", "--output", "p.png", "--band-rows=100000"},
       kPresets[0].Area,
       521,
       473,
       "p.png",
       true,
       100000},
      // A name that only contains ".tif" is a PNG, so a world file goes with it.
      {{"--preset", "1", "--output", "a.tif/p.png", "--world-file"},
       kPresets[0].Area,
       521,
       473,
       "a.tif/p.png",
       true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Joined(row.Args));
    const TRenderOptions options = ParseRenderOptions(row.Args);
    // Area is optional, and reading an empty one is undefined behaviour. ASSERT therefore ends the
    // test here instead of going on to the comparisons.
    ASSERT_TRUE(options.Area);
    // Compares the doubles exactly, with no tolerance. That works because "1e-3" and the literal
    // 0.001 denote the same number and round to the same double; a parser that passed through
    // float would fail on 0.001 and 89.9.
    EXPECT_EQ(row.Area.West, options.Area->West);
    EXPECT_EQ(row.Area.South, options.Area->South);
    EXPECT_EQ(row.Area.East, options.Area->East);
    EXPECT_EQ(row.Area.North, options.Area->North);
    EXPECT_EQ(row.Width, options.Width);
    EXPECT_EQ(row.Height, options.Height);
    EXPECT_EQ(row.Output, options.Output);
    EXPECT_EQ(row.WorldFile, options.WorldFile);
    EXPECT_EQ(row.BandRows, options.BandRows);
    EXPECT_EQ(row.Fast, options.Fast);
    EXPECT_EQ(row.Offline, options.Offline);
    // Help excuses a command line from being complete, so it must not be set by ordinary
    // arguments.
    EXPECT_FALSE(options.Help);
  }
}

// The flags of exports placed through the projection and of a chosen zoom;
// and which renders sample every pixel through the projection.
TEST(ParseRenderOptions, PlacementAndZoom) {
  using satview::TResampling;
  struct TRow {
    std::vector<std::string> Args;
    std::optional<TResampling> Resampling;
    // Zoom 0 is a valid choice, as the bilinear row shows, so "not given" has to be an empty
    // optional and cannot be a number.
    std::optional<int> Zoom;
    // Needs 64 bits: the largest accepted count, 1099511627776, is 2^40.
    int64_t MaxTiles;
    bool DryRun;
    // Tells a size that was asked for from the default one, which Width and Height alone cannot
    // show.
    bool SizeGiven;
    // Not a field of the options but the answer of SamplesThroughProjection for them.
    bool Projected;
  };
  // In these rows a TIFF name, a world file or a named resampling each turns projection sampling
  // on by itself. Zoom does not: the PNG with "--zoom=20" stays unprojected. A dry run follows the
  // same rule, so it is projected with "p.TIF" and not when no output is named.
  const TRow rows[] = {
      {{"--preset", "1", "--output", "p.png"}, {}, {}, kDefaultMaxTiles, false, false, false},
      {{"--preset", "1", "--output", "p.tif"}, {}, {}, kDefaultMaxTiles, false, false, true},
      {{"--preset", "1", "--output", "p.png", "--world-file"}, {}, {}, kDefaultMaxTiles, false, false, true},
      {{"--preset", "1", "--output", "p.png", "--resampling", "nearest"},
       TResampling::Nearest,
       {},
       kDefaultMaxTiles,
       false,
       false,
       true},
      {{"--preset", "1", "--output", "p.tiff", "--resampling=cubic", "--size", "10x10"},
       TResampling::Cubic,
       {},
       kDefaultMaxTiles,
       false,
       true,
       true},
      {{"--preset", "1", "--output", "p.tif", "--resampling", "bilinear", "--zoom", "0"},
       TResampling::Bilinear,
       0,
       kDefaultMaxTiles,
       false,
       false,
       true},
      {{"--area", "2.29,48.85,2.3,48.86", "--zoom=20", "--max-tiles", "1099511627776", "--output", "p.png"},
       {},
       20,
       int64_t{1} << 40,
       false,
       false,
       false},
      // A dry run writes nothing, so it needs no output.
      {{"--preset", "3", "--dry-run"}, {}, {}, kDefaultMaxTiles, true, false, false},
      {{"--preset", "3", "--dry-run", "--output", "p.TIF"}, {}, {}, kDefaultMaxTiles, true, false, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Joined(row.Args));
    const TRenderOptions options = ParseRenderOptions(row.Args);
    EXPECT_EQ(row.Resampling, options.Resampling);
    EXPECT_EQ(row.Zoom, options.Zoom);
    EXPECT_EQ(row.MaxTiles, options.MaxTiles);
    EXPECT_EQ(row.DryRun, options.DryRun);
    EXPECT_EQ(row.SizeGiven, options.SizeGiven);
    EXPECT_EQ(row.Projected, SamplesThroughProjection(options));
  }
}

// Checks the rule behind the parser's "satview writes FILE.png, FILE.tif or FILE.tiff" message,
// here on the bare names.
TEST(OutputIsWritable, PngTifAndTiffInAnyCase) {
  struct TRow {
    const char* Output;
    bool Writable;
  };
  // What counts is the end of the last path component, dot included. ".png" passes with nothing
  // before the dot, while "png" has no dot, "a.png/p" has its extension on a directory, and
  // "p.png." ends in an empty extension.
  const TRow rows[] = {
      {"p.png", true},   {"P.PNG", true},    {"p.tif", true},   {"d/p.TiFf", true}, {".png", true},
      {"p.jpg", false},  {"p.jpeg", false},  {"p", false},      {"p.", false},      {"png", false},
      {"p.png.", false}, {"a.png/p", false}, {"p.pngx", false}, {"p.gif", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Output);
    EXPECT_EQ(row.Writable, OutputIsWritable(row.Output));
  }
}

// This answer decides whether a world file may be asked for, so a wrong one would refuse it for a
// PNG or allow it for a GeoTIFF.
TEST(OutputIsTiff, GoesByTheExtensionInAnyCase) {
  struct TRow {
    const char* Output;
    bool Tiff;
  };
  // The last extension decides: "p.tif.png" is a PNG. The match must be complete, so "p.tiff2" is
  // no TIFF, and "ptif" fails for want of the dot.
  const TRow rows[] = {
      {"p.tif", true},    {"p.tiff", true}, {"dir/P.TIF", true},  {"x.TiFf", true},
      {"p.png", false},   {"p", false},     {"p.tif.png", false}, {"p.tiff2", false},
      {"a.tif/p", false}, {".tif", true},   {"ptif", false},      {"p.tif.", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Output);
    EXPECT_EQ(row.Tiff, OutputIsTiff(row.Output));
  }
}

// Help wins over whatever follows it, even arguments that would be errors.
TEST(ParseRenderOptions, Help) {
  // The third row ends in a "--zoom" without its value, which would be an error had "--help" not
  // come before it. None of the rows names an output, and that is no error here either.
  const std::vector<std::string> rows[] = {{"--help"}, {"-h"}, {"--preset", "1", "--help", "--zoom"}};
  for (const auto& args : rows) {
    SCOPED_TRACE(Joined(args));
    EXPECT_TRUE(ParseRenderOptions(args).Help);
  }
  // The other order: arguments are taken from left to right, so the unknown option is reported
  // before "--help" is reached.
  EXPECT_THROW(ParseRenderOptions({"--colour=1", "--help"}), ERenderUsage);
  // rfind with position 0 can match only at the very start, which makes this a "begins with" test.
  // The newline in the searched text pins the whole first line.
  EXPECT_EQ(
      std::string(RenderUsage())
          .rfind("usage: satview render (--preset N | --area W,S,E,N) [--size WxH] --output FILE.png\n", 0),
      0u);
}

// The level a render prints counts the other way from the zoom: the help
// says how one turns into the other, with the program's own conversion.
TEST(ParseRenderOptions, HelpSaysHowTheLevelAndTheZoomRelate) {
  // Kept as a named string because the regex iterators below refer into it and must not outlive
  // it.
  const std::string usage = RenderUsage();
  // The number comes from kMaxLevel, so changing the constant without the help text fails here.
  EXPECT_NE(usage.find("level = " + std::to_string(kMaxLevel) + " - zoom"), std::string::npos) << usage;
  const std::regex example("level (\\d+) is zoom (\\d+)");
  int examples = 0;
  // Takes the numbers out of each sentence of the form "level N is zoom M" and runs N through
  // DepthOfLevel, which must give M.
  for (std::sregex_iterator it(usage.begin(), usage.end(), example), end; it != end; ++it, ++examples) {
    SCOPED_TRACE(it->str());
    EXPECT_EQ(DepthOfLevel(std::stoi((*it)[1])), std::stoi((*it)[2]));
  }
  // Without this count, a reworded help text would match nothing, the loop would run zero times
  // and the test would pass unnoticed.
  EXPECT_GE(examples, 2);
  // The quotation marks are part of the searched text. The pair fits the formula above when the
  // highest level is 20, since 20 - 4 = 16.
  EXPECT_NE(usage.find("\"level 16 (zoom 4)\""), std::string::npos) << usage;
}

}  // namespace
