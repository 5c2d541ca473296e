#include <gtest/gtest.h>

#include <string>

#include "UnitGMaps/AreaFill.h"
#include "platform/Errors.h"
#include "platform/Graphics.h"
#include "tests/render/TestTiles.h"

namespace satview::test {
namespace {

std::string Show(const TRect& r) {
  return "(" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " +
         std::to_string(r.Right) + ", " + std::to_string(r.Bottom) + ")";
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
      {"Eiffel Tower", {2.29325, 48.8575, 2.29575, 48.8589}, 521, 389, 1,
       {265483, 180364, 265487, 180367}},
      {"Eiffel Tower close-up", {2.29425, 48.8578, 2.29475, 48.8582}, 443, 473, 0,
       {530970, 360732, 530971, 360734}},
      // r = 4/3 * 3/4 = 1 exactly keeps the height and makes the width equal.
      {"r = 1", {0, 0, 4, 3}, 473, 473, 12, {128, 125, 130, 128}},
      // Just above 1 the width stays and the height follows it.
      {"r just above 1", {0, 0, 4.0000001, 3}, 521, 521, 12, {128, 125, 130, 128}},
      // need = 512 / 45 equals level 16's 4096 / 360 exactly: that level
      // reaches it, so the search stops there.
      {"need equal to a level's scale", {0, 0, 45, 30}, 512, 455, 16, {8, 6, 10, 8}, 512},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedTileSource source([](const std::string&) { return std::string(); });
    TFillProgress last;
    TBitmap picture;
    picture.SetWidth(row.entryWidth);
    picture.SetHeight(473);
    ShowGeoRect(picture, row.area, [&](const TFillProgress& p) { last = p; });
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
  const Row rows[] = {
      {{2.5, 48, 2.5, 49}, "The area has no width: West must be less than East"},
      {{2, 48.5, 3, 48.5}, "The area has no height: South must be less than North"},
      {{2, 48, 2, 48}, "The area has no width: West must be less than East"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    ScriptedTileSource source([](const std::string&) { return std::string(); });
    TBitmap picture;
    picture.SetWidth(521);
    picture.SetHeight(473);
    try {
      ShowGeoRect(picture, row.area);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
    EXPECT_EQ(picture.Width(), 521);
    EXPECT_EQ(picture.Height(), 473);
    EXPECT_TRUE(source.Keys().empty());
  }
}

}  // namespace
}  // namespace satview::test
