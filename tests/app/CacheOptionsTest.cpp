// "satview cache ..." parsed in-process: the actions, their options and the
// count of tiles a seed asks for, which the refusal is decided on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UnitGMaps/Presets.h"
#include "app/CacheCommand.h"
#include "render/FillPlan.h"

using namespace satview;

namespace {

// Calls the cache command's parser, its usage text and its tile counting as plain functions, over
// tables of cases. Wrong words must end in an ECacheUsage with one exact text. Good words must
// give the expected options, and for help requests the parsed options go on into CacheUsage, which
// picks the text to show. The last test goes round the parser and hands areas and zooms straight
// to SeedTileCount and SeedRange. Rows share no state, so they can be added or reordered freely,
// and a trace names the row that failed.
TEST(ParseCacheOptions, BadArgumentsAreUsageErrors) {
  struct TRow {
    std::vector<std::string> Args;
    const char* Message;
  };
  // The prefix of a message shows how far parsing got: "cache:" while no action is known, "cache
  // seed:" once it is. The first word is taken as the action whatever it looks like, so "--zooms"
  // there is an unknown action. The upper bound of --max-tiles, 1099511627776, is 2^40, the number
  // of tiles in the whole world at zoom 20, where --zooms ends.
  const TRow rows[] = {
      {{}, "cache: give info, seed, clear or check"},
      {{"fill"}, "cache: unknown action 'fill'; give info, seed, clear or check"},
      {{"--zooms", "1-2"}, "cache: unknown action '--zooms'; give info, seed, clear or check"},
      {{"info", "--source", "x"}, "cache info: unknown option '--source'"},
      {{"info", "extra"}, "cache info: unexpected argument 'extra'"},
      {{"check", "--zooms=1"}, "cache check: unknown option '--zooms'"},
      {{"clear", "--zooms", "1"}, "cache clear: unknown option '--zooms'"},
      {{"clear", "--source"}, "cache clear: --source needs a value"},
      {{"clear", "--source="}, "cache clear: --source needs a URL template or a tile server host"},
      {{"clear", "--source", "a", "--source", "b"}, "cache clear: --source given twice"},
      {{"seed"}, "cache seed: give --preset N or --area W,S,E,N"},
      {{"seed", "--preset", "1"}, "cache seed: give --zooms A-B"},
      {{"seed", "--zooms", "1-2"}, "cache seed: give --preset N or --area W,S,E,N"},
      {{"seed", "--preset", "4", "--zooms", "1"}, "cache seed: --preset needs 1, 2 or 3, got '4'"},
      {{"seed", "--preset", "1", "--area", "0,0,1,1", "--zooms", "1"},
       "cache seed: give one of --preset and --area, once"},
      {{"seed", "--area", "1,0,0,1", "--zooms", "1"}, "cache seed: --area: West must be less than East"},
      {{"seed", "--preset", "1", "--zooms", "3-2"},
       "cache seed: --zooms needs A-B, whole numbers from 0 to 20 with A <= B, got '3-2'"},
      {{"seed", "--preset", "1", "--zooms", "0-21"},
       "cache seed: --zooms needs A-B, whole numbers from 0 to 20 with A <= B, got '0-21'"},
      {{"seed", "--preset", "1", "--zooms", "-1"},
       "cache seed: --zooms needs A-B, whole numbers from 0 to 20 with A <= B, got '-1'"},
      {{"seed", "--preset", "1", "--zooms", "1-"},
       "cache seed: --zooms needs A-B, whole numbers from 0 to 20 with A <= B, got '1-'"},
      {{"seed", "--preset", "1", "--zooms", "a-b"},
       "cache seed: --zooms needs A-B, whole numbers from 0 to 20 with A <= B, got 'a-b'"},
      {{"seed", "--preset", "1", "--zooms", "1-2", "--zooms", "1"}, "cache seed: --zooms given twice"},
      {{"seed", "--preset", "1", "--zooms", "1", "--max-tiles", "0"},
       "cache seed: --max-tiles needs a whole number from 1 to 1099511627776, got '0'"},
      {{"seed", "--preset", "1", "--zooms", "1", "--max-tiles", "1e6"},
       "cache seed: --max-tiles needs a whole number from 1 to 1099511627776, got '1e6'"},
      {{"seed", "--preset", "1", "--zooms", "1", "--offline"},
       "cache seed: seed fetches tiles from the tile source; it does not run --offline"},
      {{"seed", "--preset", "1", "--zooms"}, "cache seed: --zooms needs a value"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.Args));
    // Stays empty when the parser accepts the row; no expected message is empty, so the comparison
    // below then fails.
    std::string message;
    try {
      ParseCacheOptions(row.Args);
    } catch (const ECacheUsage& e) {
      // Only the usage error is caught. Another exception type leaves the test body, and the rows
      // after it do not run.
      message = e.what();
    }
    // One side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(row.Message, message);
  }
}

TEST(ParseCacheOptions, GoodArguments) {
  struct TRow {
    std::vector<std::string> Args;
    TCacheAction Action;
    TGeoRect Area;
    int MinZoom, MaxZoom;
    int64_t MaxTiles = kDefaultSeedMaxTiles;
    std::optional<std::string> Source;
    bool Help = false;
    bool HelpForAll = false;
  };
  const TRow rows[] = {
      {{"info"}, TCacheAction::Info, {}, 0, 0},
      {{"check"}, TCacheAction::Check, {}, 0, 0},
      {{"clear"}, TCacheAction::Clear, {}, 0, 0},
      {{"clear", "--source=127.0.0.1:8080"},
       TCacheAction::Clear,
       {},
       0,
       0,
       kDefaultSeedMaxTiles,
       "127.0.0.1:8080"},
      {{"seed", "--preset", "2", "--zooms", "0-12"}, TCacheAction::Seed, kPresets[1].Area, 0, 12},
      {{"seed", "--zooms=7", "--area=2.25,48.5,2.5,49"}, TCacheAction::Seed, {2.25, 48.5, 2.5, 49}, 7, 7},
      {{"seed", "--area", "-180,-85,180,85", "--zooms", "3-20", "--max-tiles", "5000000"},
       TCacheAction::Seed,
       {-180, -85, 180, 85},
       3,
       20,
       5000000},
      {{"--help"}, TCacheAction::Info, {}, 0, 0, kDefaultSeedMaxTiles, {}, true, true},
      {{"seed", "--zooms", "1", "-h"}, TCacheAction::Seed, {}, 1, 1, kDefaultSeedMaxTiles, {}, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.Args));
    const TCacheOptions options = ParseCacheOptions(row.Args);
    EXPECT_EQ(options.Action, row.Action);
    EXPECT_EQ(options.Help, row.Help);
    EXPECT_EQ(options.HelpForAll, row.HelpForAll);
    EXPECT_EQ(options.Source, row.Source);
    if (options.Action == TCacheAction::Seed) {
      EXPECT_EQ(options.MinZoom, row.MinZoom);
      EXPECT_EQ(options.MaxZoom, row.MaxZoom);
      EXPECT_EQ(options.MaxTiles, row.MaxTiles);
      if (!row.Help) {
        ASSERT_TRUE(options.Area);
        EXPECT_EQ(*options.Area, row.Area);
      }
    }
  }
}

// Each action's help names its own options; the whole text names them all.
TEST(ParseCacheOptions, UsageOfEachAction) {
  struct TRow {
    std::vector<std::string> Args;
    std::vector<const char*> Named;
    std::vector<const char*> NotNamed;
  };
  const TRow rows[] = {
      {{"seed", "--help"},
       {"usage: satview [SETTINGS FLAGS] cache seed", "--zooms A-B", "--max-tiles N"},
       {"cache clear", "--source"}},
      {{"clear", "--help"}, {"usage: satview [SETTINGS FLAGS] cache clear", "--source"}, {"--zooms"}},
      {{"--help"},
       {"usage: satview [SETTINGS FLAGS] cache info", "cache seed", "cache clear", "cache check"},
       {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.Args));
    const std::string text = CacheUsage(ParseCacheOptions(row.Args));
    for (const char* named : row.Named)
      EXPECT_NE(text.find(named), std::string::npos) << named << "\n" << text;
    for (const char* absent : row.NotNamed) EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

// The tiles a seed counts, and so refuses above its limit, are those a render
// of the area at each zoom asks for: inside the world, edges included.
TEST(SeedTileCount, CountsEveryZoomInsideTheWorld) {
  struct TRow {
    const char* Name;
    TGeoRect Area;
    int MinZoom, MaxZoom;
    int64_t Tiles;
  };
  const TRow rows[] = {
      {"the world at zoom 0", {-180, -85, 180, 85}, 0, 0, 1},
      // East on 180 falls one tile past the last, which does not exist.
      {"the world at zooms 0-3", {-180, -85, 180, 85}, 0, 3, 1 + 4 + 16 + 64},
      // Past the Mercator square north and south: no row beyond the world.
      {"the world at zoom 20", {-180, -85.1, 180, 85.1}, 20, 20, int64_t{1} << 40},
      {"one quarter at zoom 1", {-170, 10, -10, 80}, 1, 1, 1},
      {"a quarter's edge takes the next tile", {-170, 10, 0, 80}, 1, 1, 2},
      // Zoom 2: one tile. Zoom 3: columns 4-5 (45 E on their edge), rows 2-3.
      {"zooms 2-3 of a square", {1, 1, 45, 60}, 2, 3, 1 + 4},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(SeedTileCount(row.Area, row.MinZoom, row.MaxZoom), row.Tiles);
  }
  const TTileRange range = PlanTileRange({1, 1, 45, 60}, 3);
  EXPECT_EQ(range, (TTileRange{4, 2, 5, 3}));
}

}  // namespace
