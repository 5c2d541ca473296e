/*
 * Runs PlaceInside over a table of window frames and available screen areas and compares the
 * returned top-left corner with the expected one.
 */
#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>

#include "Unit1/ScreenPlacement.h"

using namespace satview;

namespace {

TEST(PlaceInside, MovesAWindowOnlyAsFarAsItSticksOut) {
  struct Case {
    const char* name;
    QRect frame;
    QRect available;
    QPoint expected;
  };
  // Rectangles are x, y, width, height. On a 1366 x 768 screen a 783 x 540 window fits up to x =
  // 1366 - 783 = 583 and y = 768 - 540 = 228, so x = 584 becomes 583 while 583 stays.
  const Case cases[] = {
      {"the window's place on a large screen", {235, 334, 783, 540}, {0, 0, 1920, 1080}, {235, 334}},
      {"the window's place on a 1366 x 768 screen", {235, 334, 783, 540}, {0, 0, 1366, 768}, {235, 228}},
      {"exactly touching the bottom-right edge", {583, 228, 783, 540}, {0, 0, 1366, 768}, {583, 228}},
      {"one pixel past the right edge", {584, 0, 783, 540}, {0, 0, 1366, 768}, {583, 0}},
      {"above and left of the screen", {-50, -20, 783, 540}, {0, 0, 1366, 768}, {0, 0}},
      {"a panel at the top", {235, 10, 783, 540}, {0, 30, 1366, 738}, {235, 30}},
      {"a second screen to the right", {2000, 334, 783, 540}, {1366, 0, 1366, 768}, {1366 + 583, 228}},
      {"taller than the screen keeps its title bar on it", {235, 334, 783, 900}, {0, 0, 1366, 768}, {235, 0}},
      {"wider than the screen", {235, 334, 2000, 540}, {10, 0, 1366, 768}, {10, 228}},
      {"no screen area", {235, 334, 783, 540}, {}, {235, 334}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceInside(c.frame, c.available), c.expected);
  }
}

}  // namespace
