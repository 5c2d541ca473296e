/*
 * Checks the Web Mercator arithmetic between degrees, pixels and tiles. Level 20 is the whole
 * world in one 256-pixel tile, and each level below it doubles the width. The tests go from the
 * scale of a level to the projection of points, then back from tiles to their edges, and end with
 * the range of tiles an area touches. Results are mostly compared for exact equality, so a change
 * in the order or precision of a calculation can fail them even where it looks harmless.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "tiles/TileGeometry.h"

using namespace satview;

namespace {

// Fixed decimals, for comparing with printed figures. The buffer is ample for the scales and
// degrees used here; a longer text would be cut off.
std::string Digits(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// 256/360 = 32/45 = 0x0.b60b60b6...; the double nearest to it ends in ...c17,
// a little above the true value. 256/(2 pi) = 128/pi = 0x28.be60db9391054a...
// rounds up to ...c883. Every other level scales these by a power of two.
constexpr double kDegreeAt20 = 0x1.6c16c16c16c17p-1;
// In decimals about 40.74 pixels per radian. Four levels down, at level 16, it is multiplied by
// 2^4 to about 651.9.
constexpr double kRadianAt20 = 0x1.45f306dc9c883p+5;

TEST(TileGeometry, LevelScaleAtEveryLevel) {
  for (int32_t level = 0; level <= kMaxLevel; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    const TLevelScale S = GetLevelScale(level);
    // Levels count down as detail grows: level 20 gives 1 tile and level 0 gives 2^20 = 1048576.
    const int32_t tiles = int32_t{1} << (kMaxLevel - level);
    EXPECT_EQ(S.NumTiles, tiles);
    // Scaling by a power of two changes only the exponent of a double, so exact equality is a fair
    // demand at every level.
    EXPECT_EQ(S.PixelsPerLonDegree, std::ldexp(kDegreeAt20, kMaxLevel - level));
    EXPECT_EQ(S.PixelsPerLonRadian, std::ldexp(kRadianAt20, kMaxLevel - level));
    // The origin is the middle of the square: half of 256 pixels for each tile.
    EXPECT_EQ(S.OriginX, tiles * 128.0);
    EXPECT_EQ(S.OriginY, tiles * 128.0);
  }
}

TEST(TileGeometry, LevelScaleTable) {
  struct Row {
    int32_t level;
    int32_t numTiles;
    double origin;
    const char* perDegree;  // printed to six decimals
    const char* perRadian;
  };
  // Written out as figures, so that these rows do not rest on the constants and shifts the test
  // above uses.
  const Row rows[] = {
      {20, 1, 128, "0.711111", "40.743665"},
      {19, 2, 256, "1.422222", "81.487331"},
      {16, 16, 2048, "11.377778", "651.898647"},
      {1, 524288, 67108864, "372827.022222", "21361414.861763"},
      {0, 1048576, 134217728, "745654.044444", "42722829.723527"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("level " + std::to_string(r.level));
    const TLevelScale S = GetLevelScale(r.level);
    EXPECT_EQ(S.NumTiles, r.numTiles);
    EXPECT_EQ(S.OriginX, r.origin);
    EXPECT_EQ(S.OriginY, r.origin);
    EXPECT_EQ(Digits(S.PixelsPerLonDegree, 6), r.perDegree);
    EXPECT_EQ(Digits(S.PixelsPerLonRadian, 6), r.perRadian);
  }
}

TEST(TileGeometry, LevelOutsidePyramidIsAnError) {
  // Next to the two values just outside the range stand the extremes of int32_t, for which 20 -
  // level is no usable shift count or overflows.
  for (int32_t level : {-1, 21, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE("level " + std::to_string(level));
    EXPECT_THROW(GetLevelScale(level), Exception);
    EXPECT_THROW(LatLonToPixel(level, 0, 0), Exception);
    EXPECT_THROW(TileToGeoRect(0, 0, level), Exception);
  }
}

struct ProjectionRow {
  const char* name;
  int32_t level;
  double lat;
  double lon;
  // Pixels are whole numbers held in doubles, already rounded down.
  double px;
  double py;
  int32_t tx;
  int32_t ty;
};

// Checks pixel and tile from the same row, which ties them together: the tile is the pixel divided
// by 256, rounded down.
void CheckProjection(const ProjectionRow& r) {
  SCOPED_TRACE(r.name);
  const TPointD P = LatLonToPixel(r.level, r.lat, r.lon);
  EXPECT_EQ(P.X, r.px);
  EXPECT_EQ(P.Y, r.py);
  const TPoint T = LatLonToTile(r.level, r.lat, r.lon);
  EXPECT_EQ(T.X, r.tx);
  EXPECT_EQ(T.Y, r.ty);
}

TEST(TileGeometry, LatLonToPixelAndTile) {
  // At level 16, longitude -20 lies 20 * 11.3778 = 227.6 pixels west of 2048, so the pixel is 1820
  // and the column 1820 / 256, rounded down to 7. Negative pixels must round down as well: -74
  // belongs to row -1, where plain integer division would give 0. The poles and 89.19 share a
  // result because latitudes are clamped before they are projected.
  const ProjectionRow rows[] = {
      {"origin at level 20", 20, 0, 0, 128, 128, 0, 0},
      {"level 16 north-west", 16, 30, -20, 1820, 1689, 7, 6},
      {"level 16 south-east", 16, -15, 20, 2275, 2220, 8, 8},
      {"level 1 Paris", 1, 48.8589, 2.29325, 67963849, 46173407, 265483, 180364},
      // PixelsPerLonDegree lies above W / 360, so -180 falls just west of 0.
      {"lon -180 at level 20", 20, 0, -180, -1, 128, -1, 0},
      {"lon -180 at level 0", 0, 0, -180, -1, 134217728, -1, 524288},
      {"negative lon on a pixel edge goes west", 16, 0, -45, 1535, 2048, 5, 8},
      {"lon 180 at level 20", 20, 0, 180, 256, 128, 1, 0},
      {"lon 180 at level 0", 0, 0, 180, 268435456, 134217728, 1048576, 524288},
      {"north pole", 20, 90, 0, 128, -74, 0, -1},
      {"south pole", 20, -90, 0, 128, 329, 0, 1},
      {"north clamp at 89.19", 20, 89.19, 0, 128, -74, 0, -1},
      {"south clamp at -89.19", 20, -89.19, 0, 128, 329, 0, 1},
      {"just inside the square's north edge", 16, 85.0511287798, 0, 2048, 0, 8, 0},
      {"just outside the square's north edge", 16, 85.0511287799, 0, 2048, -1, 8, -1},
  };
  for (const ProjectionRow& r : rows) CheckProjection(r);
}

// Points whose pixel lies within a few 1e-9 of a whole number: the result
// depends on every rounding, and the same sums done in double land on the
// other side of the boundary.
TEST(TileGeometry, ProjectionNeedsExtendedPrecision) {
  // The row "x level 20" can be followed by hand: 153.28125 * 32/45 is exactly 109, which would
  // give pixel 19. The stored scale is slightly above 32/45, so the point falls just west of 19
  // and the pixel is 18. A product rounded to double loses that small excess.
  const ProjectionRow rows[] = {
      {"y level 20 a", 20, 39.909736234537178, 0, 128, 96, 0, 0},
      {"y level 20 b", 20, -11.178401873711783, 0, 128, 136, 0, 0},
      {"y level 16 a", 16, -78.971385928182187, 0, 2048, 3572, 8, 13},
      {"y level 16 b", 16, 35.532226227703376, 0, 2048, 1614, 8, 6},
      {"y level 10 a", 10, 58.154765185702026, 0, 131072, 78741, 512, 307},
      {"y level 10 b", 10, 2.0814512007504145, 0, 131072, 129556, 512, 506},
      {"y level 10 c", 10, 81.859457933746654, 0, 131072, 20808, 512, 81},
      {"y level 10 d", 10, -82.720616356467389, 0, 131072, 246014, 512, 960},
      {"y level 5", 5, -74.01376475913662, 0, 4194304, 6815254, 16384, 26622},
      {"y level 1", 1, -85.036399638512634, 0, 67108864, 134154166, 262144, 524039},
      {"y level 0 a", 0, -49.739460816069887, 0, 134217728, 177095555, 524288, 691779},
      {"y level 0 b", 0, 51.554714389961326, 0, 134217728, 89204927, 524288, 348456},
      {"x level 20", 20, 0, -153.28125, 18, 128, 0, 0},
      {"x level 10", 10, 0, -56.953125, 89599, 131072, 349, 512},
      {"x level 5", 5, 0, -129.375, 1179647, 4194304, 4607, 16384},
      {"x level 1", 1, 0, -122.34375, 21495807, 67108864, 83967, 262144},
  };
  for (const ProjectionRow& r : rows) CheckProjection(r);
}

TEST(TileGeometry, LatLonToPixelRejectsWhatFloorCannotHold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Longitude 3000 at level 0 is 3000 * 745654 + 134217728, about 2.37e9, beyond the largest
  // int32_t. The infinite latitude shows that the clamp at the poles does not turn infinity into a
  // pole.
  const struct {
    const char* name;
    double lat;
    double lon;
  } rows[] = {
      {"NaN latitude", nan, 0},
      {"NaN longitude", 0, nan},
      {"infinite latitude", std::numeric_limits<double>::infinity(), 0},
      {"longitude beyond the 32-bit pixel range", 0, 3000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_THROW(LatLonToPixel(0, r.lat, r.lon), EInvalidOp);
  }
}

TEST(TileGeometry, TileToGeoRectExactEdges) {
  // The edges stand in the order west, south, east, north. Hexadecimal floats give the exact bits
  // expected. At level 16 a column is 360 / 16 = 22.5 degrees wide, so column 7 starts at 7 * 22.5
  // - 180 = -22.5.
  const struct {
    const char* name;
    int32_t x, y, level;
    TGeoRect expected;
  } rows[] = {
      {"world tile", 0, 0, 20, {-180, -0x1.54345b1a549d8p+6, 180, 0x1.54345b1a549d8p+6}},
      {"level 19 north-west", 0, 0, 19, {-180, 0, 0, 0x1.54345b1a549d8p+6}},
      {"level 19 south-east", 1, 1, 19, {0, -0x1.54345b1a549d8p+6, 180, 0}},
      {"level 16 (7, 6)", 7, 6, 16, {-22.5, 0x1.5f16b6e9cc17ep+4, 0, 0x1.47d6d4cc9374bp+5}},
      // Not the mirror image of (7, 6): e^z and e^-z round differently.
      {"level 16 (8, 8)", 8, 8, 16, {0, -0x1.5f16b6e9cc17fp+4, 22.5, 0}},
      {"one column past the last", 1, 0, 20, {180, -0x1.54345b1a549d8p+6, 540, 0x1.54345b1a549d8p+6}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const TGeoRect R = TileToGeoRect(r.x, r.y, r.level);
    EXPECT_EQ(R.West, r.expected.West);
    EXPECT_EQ(R.South, r.expected.South);
    EXPECT_EQ(R.East, r.expected.East);
    EXPECT_EQ(R.North, r.expected.North);
  }
}

TEST(TileGeometry, TileToGeoRectPublishedDigits) {
  // Ten decimals, compared as text. That also checks the sign of zero: a negative zero would print
  // as "-0.0000000000".
  const struct {
    const char* name;
    int32_t x, y, level;
    const char* south;
    const char* north;
  } rows[] = {
      {"world tile", 0, 0, 20, "-85.0511287798", "85.0511287798"},
      {"level 16 (7, 6)", 7, 6, 16, "21.9430455334", "40.9798980696"},
      {"level 16 (8, 8)", 8, 8, 16, "-21.9430455334", "0.0000000000"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const TGeoRect R = TileToGeoRect(r.x, r.y, r.level);
    EXPECT_EQ(Digits(R.South, 10), r.south);
    EXPECT_EQ(Digits(R.North, 10), r.north);
  }
}

// Latitudes of tile edges in full. Each one depends on every rounding of the
// inverse: extended intermediates, z, w and t stored as doubles, the arcsine
// taken through atan2. The tile above and the tile below share the edge.
TEST(TileGeometry, TileEdgesNeedExtendedPrecision) {
  // An edge is numbered by the row south of it, so it is the north side of row "edge" and the
  // south side of the row before. Two rows mirror each other: edge 13825 of 16384 at level 6 lies
  // as far south of the equator as edge 5118 of 32768 at level 5 lies north.
  const struct {
    int32_t level, edge;
    double lat;
  } rows[] = {
      {20, 0, 85.051128779806618},   {16, 1, 82.676284978349045},     {16, 2, 79.171334640819438},
      {16, 3, 74.019543311502261},   {16, 4, 66.513260443111861},     {14, 37, -27.059125784374054},
      {10, 1, 85.020707743125897},   {10, 2, 84.990100180234791},     {10, 25, 84.231947462239788},
      {10, 483, 10.141931686131024}, {6, 13825, -76.845817715130195}, {5, 1, 85.050180934581135},
      {5, 2, 85.049232908269147},    {5, 3255, 80.776476849135733},   {5, 5118, 76.845817715130195},
      {1, 1, 85.051069544784596},    {1, 2, 85.0510103090554},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("edge " + std::to_string(r.edge) + " at level " + std::to_string(r.level));
    EXPECT_EQ(TileToGeoRect(0, r.edge, r.level).North, r.lat);
    // Edge 0 is the top of the square and has no row above it to share it with.
    if (r.edge > 0) {
      EXPECT_EQ(TileToGeoRect(0, r.edge - 1, r.level).South, r.lat);
    }
  }
}

// The corners are 32-bit unsigned products: index -1 puts the west edge near
// pixel 2^32 and wraps the east edge to pixel 0.
TEST(TileGeometry, TileCornersAreUnsigned32Bit) {
  const TGeoRect R = TileToGeoRect(-1, 0, 20);
  EXPECT_EQ(R.East, -180);
  // Pixel 2^32 - 256 at 0.7111 pixels per degree lies about 6.04e9 degrees east.
  EXPECT_GT(R.West, 6e9);
  // The east edge is 2^31 * 256 = 2^39, a multiple of 2^32, so it wraps to pixel 0 and longitude
  // -180.
  const TGeoRect Big = TileToGeoRect(std::numeric_limits<int32_t>::max(), 0, 0);
  EXPECT_EQ(Big.East, -180);
}

TEST(TileGeometry, GeoRectToTileRange) {
  // The expected rectangle is left, top, right, bottom, with both ends included: {7, 6, 8, 8} is
  // two columns by three rows, the six tiles of the first name. Each corner goes through the
  // projection, so an edge that lies on a tile boundary follows its rounding: 22.5 lands on pixel
  // 2304 and in column 9, while -22.5 falls just short of pixel 1792 and in column 6. Indices are
  // not cut to the pyramid, so callers can get -1 or one past the last.
  const struct {
    const char* name;
    TGeoRect area;
    int32_t level;
    TRect expected;
  } rows[] = {
      {"six tiles at level 16", {-20, -15, 20, 30}, 16, {7, 6, 8, 8}},
      {"east edge on a tile edge belongs east", {0, -15, 22.5, 30}, 16, {8, 6, 9, 8}},
      {"west edge on a negative tile edge goes west", {-22.5, -15, 0, 30}, 16, {6, 6, 8, 8}},
      {"east edge 180 is one past the last column", {100, -10, 180, 10}, 16, {12, 7, 16, 8}},
      {"the whole world at level 20", {-180, -90, 180, 90}, 20, {-1, -1, 1, 1}},
      {"one point", {2.29325, 48.8589, 2.29325, 48.8589}, 1, {265483, 180364, 265483, 180364}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(GeoRectToTileRange(r.area, r.level), r.expected);
  }
}

}  // namespace
