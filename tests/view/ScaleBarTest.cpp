#include <gtest/gtest.h>

#include "view/ScaleBar.h"

using namespace satview;

namespace {

TEST(ScaleBar, TheLongestRoundLengthThatFits) {
  // One degree of longitude on the equator is 111319.49 m.
  const struct {
    const char* name;
    TView view;
    double maxPixels;
    double metres;
    const char* label;
  } cases[] = {
      // 1 degree over 1000 px: 111.3 m per pixel, 100 px hold 11132 m.
      {"equator, 10 km", {{-0.5, -0.5, 0.5, 0.5}, 1000, 1000}, 100, 10000, "10 km"},
      {"equator, 20 km", {{-0.5, -0.5, 0.5, 0.5}, 1000, 1000}, 200, 20000, "20 km"},
      {"equator, 50 km", {{-0.5, -0.5, 0.5, 0.5}, 1000, 1000}, 500, 50000, "50 km"},
      // At 60 degrees a degree of longitude is half as long.
      {"60 north", {{-0.5, 59.5, 0.5, 60.5}, 1000, 1000}, 100, 5000, "5 km"},
      {"the Eiffel Tower", {{2.29325, 48.8575, 2.29575, 48.8589}, 521, 389}, 120, 20, "20 m"},
      {"the whole world", {{-180, -85, 180, 85}, 1024, 684}, 150, 5000000, "5000 km"},
      {"under a metre", {{2.2942, 48.858, 2.29421, 48.85801}, 1000, 1000}, 100, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TScaleBar bar = ScaleBarFor(c.view, c.maxPixels);
    EXPECT_DOUBLE_EQ(bar.Metres, c.metres);
    EXPECT_EQ(bar.Label, c.label);
    EXPECT_LE(bar.Pixels, c.maxPixels);
    if (c.metres > 0) {
      // Longer than a round step less would be; the bar is drawn to scale.
      EXPECT_GT(bar.Pixels, c.maxPixels / 2.5);
      const double perPixel = (c.view.Area.East - c.view.Area.West) / c.view.Width;
      const double lat = (c.view.Area.South + c.view.Area.North) / 2;
      EXPECT_NEAR(bar.Pixels * MetresPerPixel(perPixel, lat), c.metres, 1e-6 * c.metres);
    }
  }
  EXPECT_NEAR(MetresPerPixel(1, 0), 111319.49, 0.01);
  EXPECT_NEAR(MetresPerPixel(1, 60), 111319.49 / 2, 0.01);
  EXPECT_EQ(ScaleBarFor({{0, 0, 1, 1}, 0, 0}, 100).Pixels, 0);
}

}  // namespace
