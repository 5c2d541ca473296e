/*
 * Pins the arithmetic that turns a zoom, a drag, an arrow key or a wheel turn into the next
 * longitude/latitude area to fill, together with the texts that describe the view. A view pairs an
 * area with the pixel size of its picture; zooming and panning keep that size and return a new
 * area, or an empty optional when there is nothing new to fill. Most tests walk a table of rows
 * over the shared views below, and the two helpers check the returned area and that it still fits
 * the paint box at the same size. The tests share only constants, so they can run in any order.
 */
#include "view/ViewNavigator.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "UnitGMaps/Presets.h"
#include "render/AreaFill.h"

using namespace satview;

namespace {

// The three presets as their buttons leave them on screen (521 x 473 paint box).
const TView kWestAfrica{{-20, -15, 20, 30}, 315, 473};
// 521 pixels over 0.0025 degrees is 208400 pixels per degree. Level 1 gives about 372827 and level
// 2 only 186413, so this view sits at level 1, and one zoom in (416800) still fits within level
// 0's 745654.
const TView kEiffel{{2.29325, 48.8575, 2.29575, 48.8589}, 521, 389};
// 443 pixels over 0.0005 degrees is 886000 pixels per degree, already more than level 0 offers.
// This makes it the view from which zooming in is refused while zooming out still works.
const TView kMaxiZoom{{2.29425, 48.8578, 2.29475, 48.8582}, 443, 473};
// Both spans are at their limit, so a zoom out or a pan has nowhere to go and must come back
// empty.
const TView kWorld{{kWorldWest, kWorldSouth, kWorldEast, kWorldNorth}, 521, 328};
// A 256 x 256 picture whose zoom in about the centre needs exactly level 0's
// pixels per degree (2^28 / 360): lon span 720 / 2^20, lat span 3/4 of it.
const TView kJustAboveLevel0{{0, 0, 720.0 / 1048576, 540.0 / 1048576}, 256, 256};

// In degrees. Even at level 0's 745654 pixels per degree this is less than a thousandth of a
// pixel, so the tolerance cannot hide a visible shift.
constexpr double kDegreeTolerance = 1e-9;

// An empty optional is a result in its own right here: the zoom or pan was refused or would change
// nothing. The ASSERT leaves only this helper, not the calling test, so a caller that dereferences
// the area afterwards has to check it again.
void ExpectArea(const std::optional<TGeoRect>& got, const std::optional<TGeoRect>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  // Both are empty at this point, since the assertion above has already matched their states. Past
  // this line both can be dereferenced.
  if (!want) return;
  EXPECT_NEAR(got->West, want->West, kDegreeTolerance);
  EXPECT_NEAR(got->South, want->South, kDegreeTolerance);
  EXPECT_NEAR(got->East, want->East, kDegreeTolerance);
  EXPECT_NEAR(got->North, want->North, kDegreeTolerance);
}

// The next fill gives the same picture: FitToArea of the space the first fill
// had comes back to the view's size.
void ExpectSamePicture(const TView& view, int boxWidth, int boxHeight, const TGeoRect& next) {
  // Checks the row itself first: unless the view's own area fits this box at the view's size, the
  // comparison for the next area would prove nothing.
  EXPECT_EQ(FitToArea(boxWidth, boxHeight, view.Area), (TPictureSize{view.Width, view.Height}));
  EXPECT_EQ(FitToArea(boxWidth, boxHeight, next), (TPictureSize{view.Width, view.Height}));
}

// At kMaxLevel the single tile (0, 0) spans the world from its north edge to its south edge, so
// its latitudes must agree with the constants that the clamping uses.
TEST(ViewNavigator, TheWorldIsTheMercatorSquare) {
  EXPECT_NEAR(kWorldNorth, TileToGeoRect(0, 0, kMaxLevel).North, 1e-12);
  EXPECT_NEAR(kWorldSouth, TileToGeoRect(0, 0, kMaxLevel).South, 1e-12);
  // The views above repeat the preset areas as literals. Exact equality makes a changed preset
  // show up here instead of leaving the other tests on stale numbers.
  EXPECT_EQ(kWestAfrica.Area, kPresets[0].Area);
  EXPECT_EQ(kEiffel.Area, kPresets[1].Area);
  EXPECT_EQ(kMaxiZoom.Area, kPresets[2].Area);
}

// The mapping is x = A * lon + B and y = C * lat + E, with C negative because y grows downwards
// while latitude grows upwards. The inverse is not limited to the picture: x = 630 at 7.875 pixels
// per degree is 80 degrees east of -20, hence 60.
TEST(ViewNavigator, PictureToLonLatInvertsThePaintersMapping) {
  struct Row {
    const char* name;
    TView view;
    double x, y;
    double lon, lat;
  };
  const Row rows[] = {
      {"north-west corner", kWestAfrica, 0, 0, -20, 30},
      {"south-east corner", kWestAfrica, 315, 473, 20, -15},
      {"centre", kWestAfrica, 157.5, 236.5, 0, 7.5},
      {"beside the picture, the scale goes on", kWestAfrica, 630, 0, 60, 30},
      {"level 0 north-west", kMaxiZoom, 0, 0, 2.29425, 48.8582},
      {"level 0 south-east", kMaxiZoom, 443, 473, 2.29475, 48.8578},
      {"world corner", kWorld, 521, 0, 180, kWorldNorth},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TPictureMapping m = PictureMapping(row.view.Area, row.view.Width, row.view.Height);
    const TLonLat p = PictureToLonLat(m, row.x, row.y);
    EXPECT_NEAR(p.Lon, row.lon, 1e-12);
    EXPECT_NEAR(p.Lat, row.lat, 1e-12);
    // Back through the forward mapping to the same position.
    EXPECT_NEAR(m.A * p.Lon + m.B, row.x, 1e-6);
    EXPECT_NEAR(m.C * p.Lat + m.E, row.y, 1e-6);
  }
}

// Left and top edges belong to the picture, right and bottom do not: in a picture 315 wide the
// last column is 314, so 314.9 is on it and 315 is off.
TEST(ViewNavigator, OnPictureIsTheHalfOpenPictureRectangle) {
  struct Row {
    double x, y;
    bool on;
  };
  const Row rows[] = {{0, 0, true},      {314.9, 472.9, true}, {315, 0, false}, {0, 473, false},
                      {-0.1, 10, false}, {10, -0.1, false},    {400, 10, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.x << ", " << row.y);
    EXPECT_EQ(OnPicture(kWestAfrica, row.x, row.y), row.on);
  }
}

// The pointer's lon/lat must keep its fraction of the width and height. At x = 63 of 315 that
// fraction is 0.2 and the longitude -12; the halved span is 20 degrees, so the new west edge is
// -12 - 0.2 * 20 = -16 and the east edge 4. The world's limits take precedence over this where the
// two conflict.
TEST(ViewNavigator, ZoomKeepsThePointUnderThePointer) {
  struct Row {
    const char* name;
    TView view;
    int boxWidth, boxHeight;
    double x, y;
    TZoom zoom;
    std::optional<TGeoRect> want;
  };
  const Row rows[] = {
      {"in at the north-west corner", kWestAfrica, 521, 473, 0, 0, TZoom::In, TGeoRect{-20, 7.5, 0, 30}},
      {"in at the centre", kWestAfrica, 521, 473, 157.5, 236.5, TZoom::In, TGeoRect{-10, -3.75, 10, 18.75}},
      {"in at the south-east corner", kWestAfrica, 521, 473, 315, 473, TZoom::In, TGeoRect{0, -15, 20, 7.5}},
      // (-12, 21) lies at a fifth of the width and of the height.
      {"in off centre", kWestAfrica, 521, 473, 63, 94.6, TZoom::In, TGeoRect{-16, 3, 4, 25.5}},
      {"out at the centre", kWestAfrica, 521, 473, 157.5, 236.5, TZoom::Out, TGeoRect{-40, -37.5, 40, 52.5}},
      {"out at the north-west corner", kWestAfrica, 521, 473, 0, 0, TZoom::Out, TGeoRect{-20, -60, 60, 30}},
      {"in to level 0", kEiffel, 521, 473, 260.5, 194.5, TZoom::In,
       TGeoRect{2.293875, 48.85785, 2.295125, 48.85855}},
      {"in past level 0 is refused",
       {{2.293875, 48.85785, 2.295125, 48.85855}, 521, 389},
       521,
       473,
       260.5,
       194.5,
       TZoom::In,
       std::nullopt},
      {"in from beyond level 0 is refused", kMaxiZoom, 521, 473, 0, 0, TZoom::In, std::nullopt},
      {"out from beyond level 0", kMaxiZoom, 521, 473, 221.5, 236.5, TZoom::Out,
       TGeoRect{2.294, 48.8576, 2.295, 48.8584}},
      {"in to exactly level 0's resolution", kJustAboveLevel0, 256, 256, 128, 128, TZoom::In,
       TGeoRect{180.0 / 1048576, 135.0 / 1048576, 540.0 / 1048576, 405.0 / 1048576}},
      {"in from exactly level 0's resolution is refused",
       {{180.0 / 1048576, 135.0 / 1048576, 540.0 / 1048576, 405.0 / 1048576}, 256, 256},
       256,
       256,
       128,
       128,
       TZoom::In,
       std::nullopt},
      // Twice the span is 160 x 180 degrees: shrunk by 170.10.../180 to fit
      // the world's height, then moved south off the north edge.
      {"out past the poles",
       {{-40, -37.5, 40, 52.5}, 315, 473},
       521,
       473,
       157.5,
       236.5,
       TZoom::Out,
       TGeoRect{-75.6010033598281, kWorldSouth, 75.6010033598281, kWorldNorth}},
      {"out from the whole world changes nothing", kWorld, 521, 473, 100, 100, TZoom::Out, std::nullopt},
      {"in at the world's corner stays inside", kWorld, 521, 473, 0, 0, TZoom::In,
       TGeoRect{-180, 0, 0, kWorldNorth}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<TGeoRect> got = ZoomAbout(row.view, row.x, row.y, row.zoom);
    ExpectArea(got, row.want);
    // A refused zoom has no area to dereference; ExpectArea has already compared it with the row.
    if (!got) continue;
    ExpectSamePicture(row.view, row.boxWidth, row.boxHeight, *got);
    // These four comparisons have no tolerance: a result may not pass the world's edge even by a
    // rounding error.
    EXPECT_GE(got->West, kWorldWest);
    EXPECT_LE(got->East, kWorldEast);
    EXPECT_GE(got->South, kWorldSouth);
    EXPECT_LE(got->North, kWorldNorth);
  }
}

// Away from the world's edges the point under the pointer stays under it to a
// millionth of a pixel, at every level.
TEST(ViewNavigator, ZoomInAndOutAtAnyPixelKeepsItsPoint) {
  const TView views[] = {kWestAfrica, kEiffel, kMaxiZoom};
  // Each position lies on all three pictures: 314 is the last column of West Africa's and 388 the
  // last row of the Eiffel Tower's.
  const double positions[][2] = {{0, 0}, {1, 1}, {100, 200}, {314, 388}, {57.25, 3.5}};
  for (const TView& view : views) {
    for (const auto& pos : positions) {
      for (TZoom zoom : {TZoom::In, TZoom::Out}) {
        SCOPED_TRACE(testing::Message() << view.Width << "x" << view.Height << " at " << pos[0] << ", "
                                        << pos[1] << (zoom == TZoom::In ? " in" : " out"));
        const std::optional<TGeoRect> next = ZoomAbout(view, pos[0], pos[1], zoom);
        if (!next) {
          EXPECT_EQ(zoom, TZoom::In);
          // Only a zoom in may be refused, and only for resolution. The latitudes 0 and 1 are mere
          // fillers, so the halved longitude span alone has to make the area too deep.
          EXPECT_TRUE(TooDeep(view, {0, 0, (view.Area.East - view.Area.West) / 2, 1}));
          continue;
        }
        const TLonLat before =
            PictureToLonLat(PictureMapping(view.Area, view.Width, view.Height), pos[0], pos[1]);
        // The old lon/lat goes through the new area's mapping at the unchanged picture size; it
        // must land on the pixel it came from.
        const TPictureMapping after = PictureMapping(*next, view.Width, view.Height);
        EXPECT_NEAR(after.A * before.Lon + after.B, pos[0], 1e-6);
        EXPECT_NEAR(after.C * before.Lat + after.E, pos[1], 1e-6);
        const double factor = zoom == TZoom::In ? 0.5 : 2;
        EXPECT_NEAR(next->East - next->West, (view.Area.East - view.Area.West) * factor, 1e-12);
        EXPECT_NEAR(next->North - next->South, (view.Area.North - view.Area.South) * factor, 1e-12);
      }
    }
  }
}

TEST(ViewNavigator, PanMovesTheContentsWithThePointerAndStaysInTheWorld) {
  struct Row {
    const char* name;
    TView view;
    double dx, dy;
    std::optional<TGeoRect> want;
  };
  const Row rows[] = {
      // 7.875 pixels per degree of longitude, 473 / 45 per degree of latitude.
      {"east by 31.5 pixels shows 4 degrees more west", kWestAfrica, 31.5, 0, TGeoRect{-24, -15, 16, 30}},
      {"south by 47.3 pixels shows 4.5 degrees more north", kWestAfrica, 0, 47.3,
       TGeoRect{-20, -10.5, 20, 34.5}},
      {"both ways", kWestAfrica, -7.875, -10.511111111111111, TGeoRect{-19, -16, 21, 29}},
      {"no move, no fill", kWestAfrica, 0, 0, std::nullopt},
      {"far east stops at the antimeridian", kWestAfrica, 2000, 0, TGeoRect{-180, -15, -140, 30}},
      {"far west stops at the antimeridian", kWestAfrica, -2000, 0, TGeoRect{140, -15, 180, 30}},
      {"far north stops at the south edge", kWestAfrica, 0, -1e6,
       TGeoRect{-20, kWorldSouth, 20, -40.051128779806604}},
      {"far south stops at the north edge", kWestAfrica, 0, 1e6,
       TGeoRect{-20, 40.051128779806604, 20, kWorldNorth}},
      {"the whole world does not move", kWorld, 100, -100, std::nullopt},
      {"an area over the edge comes back inside",
       {{170, 80, 190, 90}, 100, 50},
       1,
       0,
       TGeoRect{160, 75.0511287798066, 180, kWorldNorth}},
      // 400 degrees wide: shrunk by 0.9 about its centre, proportions kept.
      {"an area wider than the world shrinks",
       {{-200, -10, 200, 10}, 400, 100},
       0,
       1,
       TGeoRect{-180, -8.8, 180, 9.2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<TGeoRect> got = PanByPixels(row.view, row.dx, row.dy);
    ExpectArea(got, row.want);
    // Limited to West Africa because the other views that yield an area have made-up sizes, such
    // as 100 x 50, which a 521 x 473 box would not produce.
    if (got && row.view.Area == kWestAfrica.Area) ExpectSamePicture(row.view, 521, 473, *got);
  }
}

// A quarter of West Africa's 40 by 45 degrees is 10 degrees sideways and 11.25 up or down. Near an
// edge the step is cut short: from -175 a step left would reach -185, so the area stops at -180.
// Already at the edge, the result is empty and no fill is due.
TEST(ViewNavigator, ArrowKeysMoveAQuarterOfThePicture) {
  struct Row {
    const char* name;
    TView view;
    TPanKey key;
    std::optional<TGeoRect> want;
  };
  const Row rows[] = {
      {"left", kWestAfrica, TPanKey::Left, TGeoRect{-30, -15, 10, 30}},
      {"right", kWestAfrica, TPanKey::Right, TGeoRect{-10, -15, 30, 30}},
      {"up", kWestAfrica, TPanKey::Up, TGeoRect{-20, -3.75, 20, 41.25}},
      {"down", kWestAfrica, TPanKey::Down, TGeoRect{-20, -26.25, 20, 18.75}},
      {"left at the west edge", {{-180, 0, -140, 45}, 315, 473}, TPanKey::Left, std::nullopt},
      {"left near the west edge",
       {{-175, 0, -135, 45}, 315, 473},
       TPanKey::Left,
       TGeoRect{-180, 0, -140, 45}},
      {"up at the north edge", {{0, kWorldNorth - 45, 40, kWorldNorth}, 315, 473}, TPanKey::Up, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectArea(PanByQuarter(row.view, row.key), row.want);
  }
}

// Without pixels there is no scale between degrees and positions, so each of these calls must
// return empty instead of an area computed from a division by zero.
TEST(ViewNavigator, NothingMovesWithoutAPicture) {
  const TView empty{{-20, -15, 20, 30}, 0, 0};
  EXPECT_FALSE(ZoomAbout(empty, 0, 0, TZoom::In));
  EXPECT_FALSE(ZoomAboutCentre(empty, TZoom::Out));
  EXPECT_FALSE(PanByPixels(empty, 10, 10));
  EXPECT_FALSE(PanByQuarter(empty, TPanKey::Left));
}

// An area that is too large is first scaled in both directions by one factor about its centre,
// then moved inside. 800 degrees of longitude need a factor of 0.45, which turns latitudes of -10
// and 10 into -4.5 and 4.5. An area that merely sticks out is moved with its spans unchanged.
TEST(ViewNavigator, ClampToWorld) {
  struct Row {
    const char* name;
    TGeoRect area, want;
  };
  const Row rows[] = {
      {"inside, unchanged", {-20, -15, 20, 30}, {-20, -15, 20, 30}},
      {"the world, unchanged", kWorld.Area, kWorld.Area},
      {"over the west edge", {-190, 0, -170, 10}, {-180, 0, -160, 10}},
      {"over the east and south edges", {170, -90, 190, -80}, {160, kWorldSouth, 180, -75.0511287798066}},
      {"twice as wide as the world", {-400, -10, 400, 10}, {-180, -4.5, 180, 4.5}},
      {"taller than the world",
       {0, -100, 10, 100},
       {0.7474435610096698, kWorldSouth, 9.25255643899033, kWorldNorth}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectArea(ClampToWorld(row.area), row.want);
  }
  // Untouched sides keep their exact values.
  EXPECT_EQ(ClampToWorld(kEiffel.Area), kEiffel.Area);
}

// The pixel width comes from the view and the span from the area passed in, so the first rows can
// leave the view's own area empty. The comparison is strict: 256 pixels over 360 / 2^20 degrees is
// exactly level 0's resolution and still allowed, while 257 pixels are too many.
TEST(ViewNavigator, TooDeepIsBeyondLevelZerosResolution) {
  struct Row {
    const char* name;
    TView view;
    TGeoRect area;
    bool tooDeep;
  };
  // Level 0: 2^28 / 360 = 745654.04... pixels per degree of longitude.
  const Row rows[] = {
      {"exactly level 0", {{}, 256, 256}, {0, 0, 360.0 / 1048576, 1}, false},
      {"half of level 0's span", {{}, 256, 256}, {0, 0, 180.0 / 1048576, 1}, true},
      {"one pixel wider than level 0 gives", {{}, 257, 256}, {0, 0, 360.0 / 1048576, 1}, true},
      {"the Eiffel Tower", kEiffel, kEiffel.Area, false},
      {"the close-up preset is already beyond", kMaxiZoom, kMaxiZoom.Area, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TooDeep(row.view, row.area), row.tooDeep);
  }
  // The level is the coarsest one that still has at least the picture's pixels per degree. West
  // Africa needs 7.875: level 16 gives about 11.4, level 17 only 5.7. Where even level 0 falls
  // short, as for the close-up, the level stays 0.
  EXPECT_EQ(ViewLevel(kWestAfrica), 16);
  EXPECT_EQ(ViewLevel(kEiffel), 1);
  EXPECT_EQ(ViewLevel(kMaxiZoom), 0);
  EXPECT_EQ(ViewLevel(kWorld), 18);
}

// The level told beside the picture is the one the fill takes from the
// source: one zoom less for 512-pixel tiles, never past its deepest zoom.
TEST(ViewNavigator, TheLevelToldIsTheSourcesOwn) {
  TTileSourceInfo large;
  // Twice the tile size doubles each level's pixels per degree, so level 17 now gives about 11.4
  // and is enough for West Africa.
  large.TileSize = 512;
  TTileSourceInfo shallow;
  // Zoom and level add up to 20, so a deepest zoom of 12 means no level below 8. West Africa's
  // zoom 4 is unaffected, while the Eiffel Tower's 19 is held back to 12.
  shallow.MaxZoom = 12;
  EXPECT_EQ(ViewLevel(kWestAfrica, large), 17);
  EXPECT_EQ(ViewLevel(kEiffel, large), 2);
  EXPECT_EQ(ViewLevel(kWestAfrica, shallow), 16);
  EXPECT_EQ(ViewLevel(kEiffel, shallow), LevelOfDepth(12));
  const std::string text = ViewStatusText(kEiffel, std::nullopt, shallow);
  EXPECT_NE(text.find("\nLevel 8 (zoom 12)"), std::string::npos) << text;
}

// Small turns add up until they reach 120, then give one step and start again from nothing,
// however far the wheel went. After 200 the surplus 80 is dropped, so a further 60 gives no step.
// A change of direction also clears the sum: after 60, two turns of -60 reach -120 and give -1.
// The extreme deltas must not overflow that sum.
TEST(ViewNavigator, WheelStepsComeInWholeNotches) {
  struct Row {
    const char* name;
    std::vector<int> deltas;
    std::vector<int> steps;
  };
  const Row rows[] = {
      {"one notch up", {120}, {1}},
      {"one notch down", {-120}, {-1}},
      {"no vertical turn", {0}, {0}},
      {"two halves", {60, 60}, {0, 1}},
      {"a turn back starts afresh", {60, -60, -60}, {0, 0, -1}},
      {"just short", {119, -119, 119}, {0, 0, 0}},
      {"one short then one", {119, 1}, {0, 1}},
      {"two notches at once ask once", {240, 0}, {1, 0}},
      {"the remainder is dropped", {200, 60}, {1, 0}},
      {"extremes", {INT_MAX, INT_MIN, INT_MIN}, {1, -1, -1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The sum lives in this object between calls, so each row needs a fresh one and its deltas
    // must be added in order.
    TWheelSteps wheel;
    std::vector<int> steps;
    for (int delta : row.deltas) steps.push_back(wheel.Add(delta));
    EXPECT_EQ(steps, row.steps);
  }
}

TEST(ViewNavigator, StatusText) {
  struct Row {
    const char* name;
    std::optional<TView> view;
    std::optional<TLonLat> pointer;
    std::string want;
  };
  // Without a view the text is empty even if a pointer position is known; without a pointer the
  // two last lines are left out. Values are rounded to six decimals and keep their sign, so
  // -0.0000004 reads -0.000000.
  const Row rows[] = {
      {"before the first fill", std::nullopt, TLonLat{1, 2}, ""},
      {"area and level", kWestAfrica, std::nullopt,
       "Area W,S,E,N\n-20.000000,-15.000000,\n20.000000,30.000000\nLevel 16 (zoom 4)"},
      {"with the pointer", kMaxiZoom, TLonLat{2.2944512345, 48.85801},
       "Area W,S,E,N\n2.294250,48.857800,\n2.294750,48.858200\nLevel 0 (zoom 20)\nLon 2.294451\nLat "
       "48.858010"},
      {"rounding at the sixth decimal", kEiffel, TLonLat{-0.0000004, kWorldNorth},
       "Area W,S,E,N\n2.293250,48.857500,\n2.295750,48.858900\nLevel 1 (zoom 19)\nLon -0.000000\nLat "
       "85.051129"},
      {"the whole world", kWorld, TLonLat{-180, kWorldSouth},
       "Area W,S,E,N\n-180.000000,-85.051129,\n180.000000,85.051129\nLevel 18 (zoom 2)\n"
       "Lon -180.000000\nLat -85.051129"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ViewStatusText(row.view, row.pointer), row.want);
  }
}

// The old picture stands in for the new view: wherever it lands, a point of
// it must come where the new view shows the same lon/lat.
TEST(ViewNavigator, PicturePlacementPutsEachPointWhereTheNextViewShowsIt) {
  struct Row {
    const char* name;
    TView from;
    std::optional<TGeoRect> to;  // the next view's area, same picture size
    TPictureRect want;
  };
  // Zooming in halves the area, so the old picture is stretched to twice its size: 315 x 473
  // becomes 630 x 946 from the fixed corner. About (260, 194) the left edge goes to 260 - 2 * 260
  // = -260. In the last row the 180 degree shift is half of 521 pixels, and the picture is not
  // wrapped round to fill the other half.
  const Row rows[] = {
      {"the same view", kWestAfrica, kWestAfrica.Area, {0, 0, 315, 473}},
      {"drag east by 63 pixels", kWestAfrica, PanByPixels(kWestAfrica, 63, 0), {63, 0, 378, 473}},
      {"drag north-west", kWestAfrica, PanByPixels(kWestAfrica, -63, -100), {-63, -100, 252, 373}},
      {"zoom in at the north-west corner",
       kWestAfrica,
       ZoomAbout(kWestAfrica, 0, 0, TZoom::In),
       {0, 0, 630, 946}},
      {"zoom out about the centre",
       kWestAfrica,
       ZoomAboutCentre(kWestAfrica, TZoom::Out),
       {78.75, 118.25, 236.25, 354.75}},
      {"zoom in at level 1", kEiffel, ZoomAbout(kEiffel, 260, 194, TZoom::In), {-260, -194, 782, 584}},
      {"the world seen from the antimeridian",
       kWorld,
       TGeoRect{0, kWorldSouth, 360, kWorldNorth},
       {-260.5, 0, 260.5, 328}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Some of these areas come from the zoom and pan functions while the table is built; an empty
    // one must end the test before it is dereferenced.
    ASSERT_TRUE(row.to);
    const TView to{*row.to, row.from.Width, row.from.Height};
    const TPictureRect got = PicturePlacement(row.from, to);
    EXPECT_NEAR(got.Left, row.want.Left, 1e-6);
    EXPECT_NEAR(got.Top, row.want.Top, 1e-6);
    EXPECT_NEAR(got.Right, row.want.Right, 1e-6);
    EXPECT_NEAR(got.Bottom, row.want.Bottom, 1e-6);
  }
}

TEST(ViewNavigator, FillProgressTextCountsRequestedTilesOfTheTotal) {
  TFillProgress progress;
  progress.Total = 20;
  EXPECT_EQ(FillProgressText(progress), "0 of 20 tiles");
  progress.Requested = 7;
  // Differs from Requested on purpose: a text built from the drawn tiles would read 3 and fail.
  progress.Drawn = 3;
  EXPECT_EQ(FillProgressText(progress), "7 of 20 tiles");
}

}  // namespace
