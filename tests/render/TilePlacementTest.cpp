#include <gtest/gtest.h>

#include <string>

#include "render/TilePainter.h"
#include "tiles/TileGeometry.h"

using namespace satview;

namespace {

std::string Show(const TRect& r) {
  return "(" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " + std::to_string(r.Right) + ", " +
         std::to_string(r.Bottom) + ")";
}

// West Africa at level 16 in a 315 x 473 picture: six tiles whose edges fall
// between pixels, so neighbours overlap by one pixel and the outer ones are
// cropped on every side of the picture.
TEST(TilePlacement, WestAfricaTiles) {
  const TGeoRect area{-20, -15, 20, 30};
  const TPictureMapping m = PictureMapping(area, 315, 473);
  EXPECT_EQ(m.A, 7.875);

  struct Row {
    int x, y;
    TRect unclipped, dst, src;
  };
  const Row rows[] = {
      {7, 6, {-20, -116, 158, 85}, {0, 0, 158, 85}, {28, 147, 256, 256}},
      {7, 7, {-20, 84, 158, 316}, {0, 84, 158, 316}, {28, 0, 256, 256}},
      {7, 8, {-20, 315, 158, 546}, {0, 315, 158, 473}, {28, 0, 256, 176}},
      {8, 6, {157, -116, 335, 85}, {157, 0, 315, 85}, {0, 147, 228, 256}},
      {8, 7, {157, 84, 335, 316}, {157, 84, 315, 316}, {0, 0, 228, 256}},
      {8, 8, {157, 315, 335, 546}, {157, 315, 315, 473}, {0, 0, 228, 176}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("tile (" + std::to_string(row.x) + ", " + std::to_string(row.y) + ")");
    const TTilePlacement p = TilePlacement(m, TileToGeoRect(row.x, row.y, 16), 315, 473);
    EXPECT_EQ(Show(p.Unclipped), Show(row.unclipped));
    EXPECT_EQ(Show(p.Dst), Show(row.dst));
    EXPECT_EQ(Show(p.Src), Show(row.src));
    EXPECT_TRUE(p.Drawable);
  }
}

// Edges that land within a rounding error of a whole pixel. The expected
// rectangles come from an exact-arithmetic model that rounds like the x87
// (64-bit mantissa, ties to even) and stores the constants and the crop
// scales as doubles; evaluating in plain double, or keeping the constants
// unrounded, moves one edge of each row by a pixel.
TEST(TilePlacement, EdgesNearWholePixels) {
  struct Row {
    TGeoRect area;
    int width, height, level, x, y;
    TRect unclipped, src;
  };
  const Row rows[] = {
      {{-0x1.80fed1eb851ecp+5, 0x1.bac2f837b4a24p+5, -0x1.80df23d70a3d8p+5, 0x1.badffd0d0678cp+5},
       64,
       277,
       8,
       1500,
       1288,
       {-165, -386, 200, 591},
       {115, 101, 161, 174}},
      {{-0x1.470b1847ae148p+7, 0x1.4533333333334p+5, -0x1.470adap+7, 0x1.4533ff7a786c4p+5},
       456,
       475,
       1,
       23998,
       197242,
       {-203, -49, 457, 587},
       {78, 19, 256, 211}},
      {{-0x1.a31p+6, 0x1.de4f765fd8aep+2, -0x1.a2f8828f5c28fp+6, 0x1.e08a5d0529359p+2},
       110,
       162,
       6,
       3424,
       7849,
       {-1, -31, 106, 71},
       {2, 77, 256, 256}},
      {{0x1.a01e066666666p+6, -0x1.3e6e978d4fdf4p+5, 0x1.a031fp+6, -0x1.3e209327bb2fdp+5},
       424,
       483,
       6,
       12927,
       10167,
       {244, -102, 724, 113},
       {0, 121, 97, 256}},
      {{-0x1.579eb851eb852p+6, -0x1.cfeb851eb851fp+5, -0x1.23ea3d70a3d71p+6, -0x1.c3889613d31bdp+4},
       350,
       121,
       15,
       8,
       22,
       {-111, 112, 194, 136},
       {93, 0, 256, 97}},
      {{-0x1.d519570a3d70ap+3, 0x1.656113404ea4ap+5, -0x1.d3b99eb851eb8p+3, 0x1.663a432617c1bp+5},
       606,
       241,
       6,
       7524,
       5914,
       {-260, 214, 51, 250},
       {214, 0, 256, 193}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("level " + std::to_string(row.level) + " tile (" + std::to_string(row.x) + ", " +
                 std::to_string(row.y) + ")");
    const TTilePlacement p = TilePlacement(PictureMapping(row.area, row.width, row.height),
                                           TileToGeoRect(row.x, row.y, row.level), row.width, row.height);
    EXPECT_EQ(Show(p.Unclipped), Show(row.unclipped));
    EXPECT_EQ(Show(p.Src), Show(row.src));
  }
}

// Tiles that meet the picture in no pixel: they must come out not drawable
// and must not raise (a zero-wide rectangle has no scale to divide by).
TEST(TilePlacement, TilesWithoutPixels) {
  struct Row {
    const char* name;
    TGeoRect area;
    int width, height;
    int x, y, level;
    TRect dst;
  };
  const Row rows[] = {
      // The area's east edge is exactly the west edge of column 8: that
      // column is in the range but starts at the picture's right edge.
      {"east edge on a tile boundary", {-22.5, 0, 0, 20}, 360, 200, 8, 7, 16, {360, 0, 360, 200}},
      // The area's south edge is the equator, the north edge of row 8.
      {"south edge on a tile boundary", {-22.5, 0, 0, 20}, 360, 200, 7, 8, 16, {0, 200, 360, 200}},
      // East edge at 180 degrees: the column one past the last.
      {"column past the last", {90, -10, 180, 10}, 400, 300, 2, 1, 19, {400, 150, 400, 300}},
      // A picture without pixels gives every tile a zero-wide rectangle.
      {"empty picture", {-20, -15, 20, 30}, 0, 0, 7, 6, 16, {0, 0, 0, 0}},
      // An inverted area would mirror the tile if it were drawn.
      {"inverted area", {20, -15, -20, 30}, 315, 473, 7, 7, 16, {334, 84, 158, 316}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TPictureMapping m = PictureMapping(row.area, row.width, row.height);
    const TTilePlacement p = TilePlacement(m, TileToGeoRect(row.x, row.y, row.level), row.width, row.height);
    EXPECT_FALSE(p.Drawable);
    EXPECT_EQ(Show(p.Dst), Show(row.dst));
  }
}

}  // namespace
