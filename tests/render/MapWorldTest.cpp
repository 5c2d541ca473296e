#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/AreaFill.h"
#include "view/GoToText.h"
#include "view/MapViewport.h"

using namespace satview;

namespace {

constexpr double kWorldLat = kWorldNorth - kWorldSouth;

// Zooming out about the centre, window after window, reaches a view of the
// whole world and stops there; the form's moves stop inside the world.
TEST(MapZoomAbout, ZoomsOutUntilTheWholeWorldFitsTheWindow) {
  const struct {
    const char* name;
    int32_t width;
    int32_t height;
  } windows[] = {{"wide", 1024, 684}, {"tall", 300, 900}, {"square", 500, 500}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.name);
    TView view{FitAreaToWindow({-20, -15, 20, 30}, w.width, w.height), w.width, w.height};
    int steps = 0;
    while (const auto next = MapZoomAboutCentre(view, TZoom::Out)) {
      ASSERT_LT(++steps, 30) << "never stops";
      EXPECT_FALSE(ShowsWholeWorld(view.Area)) << "zoomed out past the whole world";
      // Each step doubles both spans.
      EXPECT_DOUBLE_EQ(next->East - next->West, 2 * (view.Area.East - view.Area.West));
      EXPECT_DOUBLE_EQ(next->North - next->South, 2 * (view.Area.North - view.Area.South));
      view.Area = *next;
    }
    EXPECT_TRUE(ShowsWholeWorld(view.Area))
        << view.Area.West << "," << view.Area.South << "," << view.Area.East << "," << view.Area.North;
    // Not by more than one step: half the spans would not show it all.
    EXPECT_TRUE((view.Area.East - view.Area.West) / 2 < 360 ||
                (view.Area.North - view.Area.South) / 2 < kWorldLat);
    // Centred on the world along both axes, now longer than it.
    EXPECT_NEAR(view.Area.West + view.Area.East, 0, 1e-9);
    EXPECT_NEAR(view.Area.South + view.Area.North, 0, 1e-9);
    // Zooming in again comes back inside the world, not off its edge.
    const auto in = MapZoomAboutCentre(view, TZoom::In);
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->West >= kWorldWest || in->South >= kWorldSouth);
  }
  // The form's zoom stops where the world fills the area.
  TView form{FitAreaToWindow({-20, -15, 20, 30}, 1024, 684), 1024, 684};
  while (const auto next = ZoomAboutCentre(form, TZoom::Out)) form.Area = *next;
  EXPECT_FALSE(ShowsWholeWorld(form.Area));
}

TEST(PlaceInWorld, ShiftsLatitudesInsideWrapsLongitudesAndCentresLongAxes) {
  const struct {
    const char* name;
    TGeoRect area;
    TGeoRect placed;
  } cases[] = {
      {"inside, untouched", {-20, -15, 20, 30}, {-20, -15, 20, 30}},
      {"across the antimeridian, untouched", {170, 0, 190, 10}, {170, 0, 190, 10}},
      {"a turn east", {190, 0, 200, 10}, {-170, 0, -160, 10}},
      {"a turn west", {-200, 0, -190, 10}, {160, 0, 170, 10}},
      {"past the north edge", {0, 80, 10, 90}, {0, kWorldNorth - 10, 10, kWorldNorth}},
      {"wider than the world", {-100, 0, 400, 10}, {-250, 0, 250, 10}},
      {"taller than the world", {0, -150, 10, 50}, {0, -100, 10, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TGeoRect placed = PlaceInWorld(c.area);
    EXPECT_DOUBLE_EQ(placed.West, c.placed.West);
    EXPECT_DOUBLE_EQ(placed.South, c.placed.South);
    EXPECT_DOUBLE_EQ(placed.East, c.placed.East);
    EXPECT_DOUBLE_EQ(placed.North, c.placed.North);
  }
}

TEST(MapPanByPixels, PansAlongAShortAxisToTheEdgeAndNotAlongALongOne) {
  // Wider than the world, shorter than it from north to south.
  const TView view{{-200, -40, 200, 40}, 800, 160};
  const auto east = MapPanByPixels(view, -100, 0);
  EXPECT_FALSE(east) << "a view wider than the world stays centred on it";
  const auto north = MapPanByPixels(view, 0, 40);
  ASSERT_TRUE(north);
  EXPECT_DOUBLE_EQ(north->South, -20);
  EXPECT_DOUBLE_EQ(north->North, 60);
  EXPECT_EQ(north->West, -200);
  const auto far = MapPanByPixels(view, 0, 400);
  ASSERT_TRUE(far);
  EXPECT_DOUBLE_EQ(far->North, kWorldNorth) << "no further than the edge";
  const TView top{*far, 800, 160};
  EXPECT_FALSE(MapPanByPixels(top, 0, 10));
}

TEST(WorldPart, IsWhereTheWorldLiesInAViewPastItsEdges) {
  EXPECT_FALSE(WorldPart({{-20, -15, 20, 30}, 315, 473})) << "a view inside the world is filled whole";
  EXPECT_FALSE(WorldPart({{-200, -100, 200, 100}, 0, 0}));
  // 2 pixels a degree of longitude, 2 / 0.75 of latitude.
  const TView view{{-200, -135, 200, 135}, 800, 720};
  const auto part = WorldPart(view);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Left, 40);
  EXPECT_EQ(part->Width, 720);
  EXPECT_EQ(part->Top, static_cast<int32_t>(std::nearbyint((135 - kWorldNorth) * 720 / 270)));
  EXPECT_EQ(part->Top + part->Height, static_cast<int32_t>(std::nearbyint((135 + kWorldNorth) * 720 / 270)));
  EXPECT_DOUBLE_EQ(part->Area.West, -180);
  EXPECT_DOUBLE_EQ(part->Area.East, 180);
  EXPECT_LE(part->Area.North, kWorldNorth);
  EXPECT_GE(part->Area.South, kWorldSouth);
  EXPECT_NEAR(part->Area.North, kWorldNorth, 270.0 / 720);
  // Its fill has the part's size.
  const TPictureSize size = FitToArea(part->Width, part->Height, part->Area);
  EXPECT_LE(std::abs(size.Width - part->Width), 1);
  EXPECT_LE(std::abs(size.Height - part->Height), 1);
}

// Panned east past 180, the view goes on into the far west of the world;
// its text reads within -180 and 180, West > East, and the go-to box takes
// it back to the same view.
TEST(MapPanByPixels, CrossesTheAntimeridianAndGoesOn) {
  const TView view{{150, -10, 170, 5}, 400, 400};
  TView at = view;
  for (int i = 0; i < 2; ++i) {
    const auto next = MapPanByPixels(at, -200, 0);  // contents west: the view east by 10 degrees
    ASSERT_TRUE(next) << i;
    at.Area = *next;
  }
  EXPECT_DOUBLE_EQ(at.Area.West, 170) << "across the antimeridian, not stopped at it";
  EXPECT_DOUBLE_EQ(at.Area.East, 190);
  const auto past = MapPanByPixels(at, -200, 0);
  ASSERT_TRUE(past);
  EXPECT_DOUBLE_EQ(past->West, -180) << "centred within -180 and 180 again";
  EXPECT_DOUBLE_EQ(past->East, -160);
  // And back west the same way.
  const auto west = MapPanByPixels({*past, 400, 400}, 200, 0);
  ASSERT_TRUE(west);
  EXPECT_DOUBLE_EQ(west->West, -190);
  EXPECT_DOUBLE_EQ(west->East, -170);
  EXPECT_EQ(ViewAreaText(*west), ViewAreaText(at.Area)) << "the same view a turn apart";
  const TGeoRect across{170, -10, 190, 5};
  EXPECT_EQ(ViewAreaText(across), "170.000000,-10.000000,-170.000000,5.000000");
  EXPECT_EQ(ViewAreaText({-327.68, -100, 327.68, 100}), "-180.000000,-85.051129,180.000000,85.051129")
      << "wider than the world: the world it shows";
  const TGoTo back = ParseGoToTextAcross(ViewAreaText(across));
  const auto* area = std::get_if<TGeoRect>(&back);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(*area, across);
  EXPECT_THROW(ParseGoToText(ViewAreaText(across)), EGoToText) << "elsewhere West > East stays an error";
  EXPECT_THROW(ParseGoToTextAcross("10,0,10,1"), EGoToText);
  const struct {
    double lon;
    double wrapped;
  } lons[] = {{180, 180}, {-180, -180}, {190, -170}, {-190, 170}, {540, -180}, {-545, 175}, {12.5, 12.5}};
  for (const auto& l : lons) {
    SCOPED_TRACE(l.lon);
    EXPECT_DOUBLE_EQ(WrapLongitude(l.lon), l.wrapped);
  }
}

TEST(WorldPart, AViewAcrossTheAntimeridianIsFilledWholeAndWraps) {
  const auto across = WorldPart({{170, -10, 190, 5}, 400, 300});
  ASSERT_TRUE(across);
  EXPECT_TRUE(across->Wraps);
  EXPECT_EQ(across->Left, 0);
  EXPECT_EQ(across->Top, 0);
  EXPECT_EQ(across->Width, 400);
  EXPECT_EQ(across->Height, 300);
  EXPECT_EQ(across->Area, (TGeoRect{170, -10, 190, 5}));
  // Wider than the world: grey beside it, not the world twice.
  const auto wide = WorldPart({{-200, -135, 200, 135}, 800, 720});
  ASSERT_TRUE(wide);
  EXPECT_FALSE(wide->Wraps);
  EXPECT_EQ(wide->Left, 40);
}

}  // namespace
