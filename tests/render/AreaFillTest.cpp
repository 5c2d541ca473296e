#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "base/Errors.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "tests/render/TestTiles.h"
#include "tiles/Numeric.h"

using namespace satview;

namespace satview::test {
namespace {

std::string Show(const TRect& r) {
  return "(" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " + std::to_string(r.Right) + ", " +
         std::to_string(r.Bottom) + ")";
}

// The picture's shape, the level and the tiles asked for, from a 521 x 473
// picture (the paint box). No tile arrives, so only the choices show.
TEST(ShowGeoRect, ShapeLevelAndRange) {
  struct Row {
    const char* name;
    TGeoRect area;
    int width, height, level;
    TRect range;
    int entryWidth = 521;
  };
  const Row rows[] = {
      {"West Africa", {-20, -15, 20, 30}, 315, 473, 16, {7, 6, 8, 8}},
      {"Eiffel Tower", {2.29325, 48.8575, 2.29575, 48.8589}, 521, 389, 1, {265483, 180364, 265487, 180367}},
      {"Eiffel Tower close-up",
       {2.29425, 48.8578, 2.29475, 48.8582},
       443,
       473,
       0,
       {530970, 360732, 530971, 360734}},
      // r = 4/3 * 3/4 = 1 exactly keeps the height and makes the width equal.
      {"r = 1", {0, 0, 4, 3}, 473, 473, 12, {128, 125, 130, 128}},
      // Just above 1 the width would stay and make the height 521, more than
      // the 473 there are: the height stays instead.
      {"r just above 1", {0, 0, 4.0000001, 3}, 473, 473, 12, {128, 125, 130, 128}},
      // need = 512 / 45 equals level 16's 4096 / 360 exactly: that level
      // reaches it, so the search stops there.
      {"need equal to a level's scale", {0, 0, 45, 30}, 512, 455, 16, {8, 6, 10, 8}, 512},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryTileSource source([](const std::string&) { return std::string(); });
    PauseCounter pauses;
    TFillProgress last;
    TBitmap picture;
    picture.SetWidth(row.entryWidth);
    picture.SetHeight(473);
    ShowGeoRect(picture, row.area, MemoryFill(source, pauses, [&](const TFillProgress& p) { last = p; }));
    EXPECT_EQ(picture.Width(), row.width);
    EXPECT_EQ(picture.Height(), row.height);
    EXPECT_EQ(last.Level, row.level);
    EXPECT_EQ(Show(last.Range), Show(row.range));
    const int tiles = (row.range.Right - row.range.Left + 1) * (row.range.Bottom - row.range.Top + 1);
    EXPECT_EQ(last.Total, tiles);
    EXPECT_EQ(static_cast<int>(source.Keys().size()), tiles);
  }
}

TEST(ShowGeoRect, AreasWithoutExtentAreRefused) {
  struct Row {
    TGeoRect area;
    const char* message;
  };
  // In the last row both extents are zero and the width message is expected, so the width has to
  // be tested before the height.
  const Row rows[] = {
      {{2.5, 48, 2.5, 49}, "The area has no width: West must be less than East"},
      {{2, 48.5, 3, 48.5}, "The area has no height: South must be less than North"},
      {{2, 48, 2, 48}, "The area has no width: West must be less than East"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    MemoryTileSource source([](const std::string&) { return std::string(); });
    PauseCounter pauses;
    TBitmap picture;
    picture.SetWidth(521);
    picture.SetHeight(473);
    try {
      ShowGeoRect(picture, row.area, MemoryFill(source, pauses));
      // This failure is not fatal, so the checks after the catch still run.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
    // The refusal has to come before the picture is resized and before a tile is requested.
    EXPECT_EQ(picture.Width(), 521);
    EXPECT_EQ(picture.Height(), 473);
    EXPECT_TRUE(source.Keys().empty());
  }
}

TEST(FitToArea, TheWiderSideKeepsItsLength) {
  struct Row {
    const char* name;
    int width, height;
    TGeoRect area;
    TPictureSize fitted;
  };
  const Row rows[] = {
      {"West Africa", 521, 473, {-20, -15, 20, 30}, {315, 473}},
      {"Eiffel Tower", 521, 473, {2.29325, 48.8575, 2.29575, 48.8589}, {521, 389}},
      {"Eiffel Tower close-up", 521, 473, {2.29425, 48.8578, 2.29475, 48.8582}, {443, 473}},
      {"r = 1 takes the height", 521, 473, {0, 0, 4, 3}, {473, 473}},
      {"r just above 1 takes the width", 521, 521, {0, 0, 4.0000001, 3}, {521, 521}},
      {"r just above 1 fits the height", 521, 473, {0, 0, 4.0000001, 3}, {473, 473}},
      // The cases: a square area in a space taller or wider than it.
      {"square area, tall space", 400, 600, {-20, -10, 20, 20}, {400, 400}},
      {"square area, wide space", 800, 600, {-20, -10, 20, 20}, {600, 600}},
      {"wide area, low space", 1000, 10, {0, 0, 40, 3}, {100, 10}},
      {"tall area, narrow space", 10, 1000, {0, 0, 3, 40}, {10, 178}},
      // r = 0.5: 236.5 and 237.5 go to the even neighbour, one down and one up.
      {"half rounds to even (down)", 521, 473, {0, 0, 2, 3}, {236, 473}},
      {"half rounds to even (up)", 521, 475, {0, 0, 2, 3}, {238, 475}},
      {"empty picture", 0, 0, {0, 0, 1, 1}, {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TPictureSize got = FitToArea(row.width, row.height, row.area);
    EXPECT_EQ(got.Width, row.fitted.Width);
    EXPECT_EQ(got.Height, row.fitted.Height);
  }
}

// Random areas in random spaces: the picture always fits the space, and
// wherever the wider side kept alone gave a picture that fitted, that is
// still the picture.
TEST(FitToArea, NeverLargerThanTheSpaceAndUnchangedWhereItFitted) {
  std::mt19937_64 random(20261217);
  std::uniform_real_distribution<double> lon(-180, 180);
  std::uniform_real_distribution<double> lat(-90, 90);
  std::uniform_int_distribution<int32_t> side(1, 100000);
  std::uniform_int_distribution<int32_t> smallSide(1, 600);
  int changed = 0;
  for (int i = 0; i < 200000; ++i) {
    double w = lon(random), e = lon(random), s = lat(random), n = lat(random);
    if (w == e || s == n) continue;
    if (w > e) std::swap(w, e);
    if (s > n) std::swap(s, n);
    const TGeoRect area{w, s, e, n};
    const bool small = i % 2 == 0;
    const int32_t width = small ? smallSide(random) : side(random);
    const int32_t height = small ? smallSide(random) : side(random);
    // The wider side alone keeps its length.
    const long double r =
        static_cast<double>((static_cast<long double>(e) - w) / (static_cast<long double>(n) - s) * 3 / 4);
    const TPictureSize alone =
        r > 1 ? TPictureSize{width, Round(width / r)} : TPictureSize{Round(height * r), height};
    const TPictureSize got = FitToArea(width, height, area);
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " for " + std::to_string(w) + "," +
                 std::to_string(s) + "," + std::to_string(e) + "," + std::to_string(n));
    ASSERT_LE(got.Width, width);
    ASSERT_LE(got.Height, height);
    ASSERT_GE(got.Width, 0);
    ASSERT_GE(got.Height, 0);
    if (alone.Width <= width && alone.Height <= height) {
      ASSERT_EQ(got, alone);
    } else {
      ++changed;
      // Fitted by the other side: that side fills the space.
      ASSERT_TRUE(got.Width == width || got.Height == height);
    }
  }
  EXPECT_GT(changed, 1000);
}

// The least detailed level that reaches the need; level 0 when none does.
TEST(CoveringLevel, LeastDetailedLevelThatReachesTheNeed) {
  struct Row {
    const char* name;
    double need;
    int level;
  };
  const double level16 = GetLevelScale(16).PixelsPerLonDegree;  // 4096 / 360
  const double level0 = GetLevelScale(0).PixelsPerLonDegree;
  // Scales double with each level down, from 256 / 360 at level 20. West Africa needs 315 pixels /
  // 40 degrees = 7.875: level 17 gives only 5.69, level 16 gives 11.38. The nextafter rows step up
  // by the smallest possible double, so a tolerance in the comparison would fail them.
  const Row rows[] = {
      {"no need at all", 0, 20},
      {"the whole world tile", 256.0 / 360, 20},
      {"just above level 20", std::nextafter(256.0 / 360, 1.0), 19},
      {"exactly level 16", level16, 16},
      {"just above level 16", std::nextafter(level16, 1e9), 15},
      {"West Africa", 7.875, 16},
      {"Eiffel Tower", 208400, 1},
      {"exactly level 0", level0, 0},
      {"beyond level 0", 886000, 0},
      {"infinite", std::numeric_limits<double>::infinity(), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CoveringLevel(row.need), row.level);
  }
}

// A context's pause replaces the real wait after each tile that arrived.
TEST(ShowGeoRect, PausesThroughTheContext) {
  MemoryTileSource source([](const std::string&) { return SolidTile(0x10E010); });
  PauseCounter pauses;
  TBitmap picture;
  picture.SetWidth(521);
  picture.SetHeight(473);
  ShowGeoRect(picture, {-20, -15, 20, 30}, MemoryFill(source, pauses));
  // Same area as the West Africa row above: 2 columns by 3 rows.
  EXPECT_EQ(source.Keys().size(), 6u);
  // One pause per tile, the last tile included.
  EXPECT_EQ(pauses.Count(), 6);
  EXPECT_EQ(pauses.LastMs(), 20u);
}

}  // namespace
}  // namespace satview::test
