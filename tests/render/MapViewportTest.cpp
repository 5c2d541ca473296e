/*
 * Checks how a longitude and latitude area is matched to a window's pixels and how the view is
 * worded in the title. FitAreaToWindow's result goes back through FitToArea, which must return the
 * window's size to within a pixel. The resize test starts from a fitted area too, then holds its
 * centre and degrees per pixel fixed while the window changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "render/AreaFill.h"
#include "view/MapViewport.h"

using namespace satview;

namespace {

// A fill of the fitted area covers the whole window, give or take the one
// pixel the picture's rounding may take off.
void ExpectCoversWindow(const TGeoRect& area, int32_t width, int32_t height) {
  // The picture takes its proportions from the area, so an area too wide or too tall for the
  // window shows up as a side short by more than one pixel.
  const TPictureSize size = FitToArea(width, height, area);
  EXPECT_LE(std::abs(size.Width - width), 1) << size.Width << "x" << size.Height;
  EXPECT_LE(std::abs(size.Height - height), 1) << size.Width << "x" << size.Height;
}

TEST(FitAreaToWindow, ShowsTheWholeAreaAndFillsTheWindow) {
  struct Case {
    const char* name;
    TGeoRect wanted;
    int32_t width;
    int32_t height;
  };
  // The same 40 by 45 degrees must grow in longitude for 1024 x 684 but in latitude for 300 x 900,
  // so both branches are exercised.
  const Case cases[] = {
      {"West Africa in a wide window", {-20, -15, 20, 30}, 1024, 684},
      {"West Africa in a tall window", {-20, -15, 20, 30}, 300, 900},
      {"the Eiffel Tower", {2.29325, 48.8575, 2.29575, 48.8589}, 1280, 881},
      {"a thin strip along the equator", {-10, -0.01, 10, 0.01}, 800, 600},
      {"a square window", {5, 5, 6, 6}, 500, 500},
      {"one pixel", {5, 5, 6, 6}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TGeoRect area = FitAreaToWindow(c.wanted, c.width, c.height);
    EXPECT_LE(area.West, c.wanted.West);
    EXPECT_GE(area.East, c.wanted.East);
    EXPECT_LE(area.South, c.wanted.South);
    EXPECT_GE(area.North, c.wanted.North);
    // Grown along one axis only: the other keeps its span.
    const bool lonKept = area.West == c.wanted.West && area.East == c.wanted.East;
    const bool latKept = area.South == c.wanted.South && area.North == c.wanted.North;
    // The comparisons are exact: an edge recomputed with a rounding error on the kept axis would
    // fail.
    EXPECT_TRUE(lonKept || latKept);
    ExpectCoversWindow(area, c.width, c.height);
  }
}

TEST(FitAreaToWindow, StaysInsideTheWorld) {
  const TGeoRect world{kWorldWest, kWorldSouth, kWorldEast, kWorldNorth};
  const struct {
    const char* name;
    TGeoRect wanted;
  } cases[] = {
      {"the world", world}, {"near the north edge", {0, 80, 20, 85}}, {"near 180", {170, 0, 179, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wanted area need not be contained here. The whole world's 360 degrees over 1024 columns
    // would need about 180 degrees of latitude for 684 rows, and the world has about 170, so
    // longitude has to be cut.
    const TGeoRect area = FitAreaToWindow(c.wanted, 1024, 684);
    EXPECT_GE(area.West, kWorldWest);
    EXPECT_LE(area.East, kWorldEast);
    EXPECT_GE(area.South, kWorldSouth);
    EXPECT_LE(area.North, kWorldNorth);
    ExpectCoversWindow(area, 1024, 684);
  }
  EXPECT_EQ(FitAreaToWindow({1, 2, 3, 4}, 0, 684), (TGeoRect{1, 2, 3, 4}));
}

TEST(ResizedArea, KeepsTheCentreAndTheScale) {
  const TGeoRect start = FitAreaToWindow({-20, -15, 20, 30}, 800, 600);
  const TView view{start, 800, 600};
  const struct {
    int32_t width;
    int32_t height;
  } sizes[] = {{1600, 1200}, {1280, 881}, {400, 600}, {800, 100}, {1, 1}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const TGeoRect area = ResizedArea(view, s.width, s.height);
    EXPECT_DOUBLE_EQ((area.West + area.East) / 2, (start.West + start.East) / 2);
    EXPECT_DOUBLE_EQ((area.South + area.North) / 2, (start.South + start.North) / 2);
    // Degrees per pixel stay put: 1600 columns show twice the starting span, 400 show half.
    EXPECT_DOUBLE_EQ((area.East - area.West) / s.width, (start.East - start.West) / 800);
    if (s.width > 1) ExpectCoversWindow(area, s.width, s.height);
  }
  // A window without width has no scale to apply, so the area comes back unchanged.
  EXPECT_EQ(ResizedArea(view, 0, 10), start);
}

TEST(MapTitle, NamesTheProgramAndTheView) {
  // With no view, or one of zero pixels, there is no zoom to work out and the bare name remains.
  EXPECT_EQ(MapTitle(nullptr), "satview");
  const TView empty{{1, 2, 3, 4}, 0, 0};
  EXPECT_EQ(MapTitle(&empty), "satview");
  // West Africa at 315 x 473 is level 16, zoom 4.
  const TView africa{{-20, -15, 20, 30}, 315, 473};
  EXPECT_EQ(MapTitle(&africa), "satview \u2014 -20.000000,-15.000000,20.000000,30.000000, zoom 4");
  // Its 512-pixel tiles reach that at zoom 3, the zoom they are asked for.
  TTileSourceInfo large;
  large.TileSize = 512;
  EXPECT_EQ(MapTitle(&africa, large), "satview \u2014 -20.000000,-15.000000,20.000000,30.000000, zoom 3");
  EXPECT_EQ(ViewAreaText({2.29325, 48.8575, 2.29575, 48.8589}), "2.293250,48.857500,2.295750,48.858900");
  // A centre a rounding below zero is not shown as -0.
  EXPECT_EQ(ViewAreaText({-1, -1e-9, 1, 1}), "-1.000000,0.000000,1.000000,1.000000");
}

}  // namespace
