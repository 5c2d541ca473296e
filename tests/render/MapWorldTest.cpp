#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/AreaFill.h"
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
    EXPECT_TRUE(ShowsWholeWorld(view.Area)) << view.Area.West << "," << view.Area.South << "," << view.Area.East
                                            << "," << view.Area.North;
    // Not by more than one step: half the spans would not show it all.
    EXPECT_TRUE((view.Area.East - view.Area.West) / 2 < 360 || (view.Area.North - view.Area.South) / 2 < kWorldLat);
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

TEST(PlaceInWorld, ShiftsShortAxesInsideAndCentresLongOnes) {
  const struct {
    const char* name;
    TGeoRect area;
    TGeoRect placed;
  } cases[] = {
      {"inside, untouched", {-20, -15, 20, 30}, {-20, -15, 20, 30}},
      {"past the east edge", {170, 0, 190, 10}, {160, 0, 180, 10}},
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

}  // namespace
