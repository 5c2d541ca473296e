// The map window on a screen of two device pixels per point.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "KeyedTiles.h"
#include "Unit1/BitmapImage.h"
#include "Unit1/MapWindow.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "tiles/TileAddress.h"
#include "tiles/TileId.h"

namespace satview::test {
namespace {

using namespace std::chrono_literals;

bool ProcessEventsUntil(const std::function<bool()>& done, int limitMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) QTest::qWait(5);
  return done();
}

// At two device pixels per point, a source of 512-pixel tiles fills the
// device pixels with its own zoom, not with the 256-pixel tiles of the next
// zoom; a source of 256-pixel tiles gets the next zoom's. Either way the
// picture is what a render of the view at the device size gives, and the
// title names the zoom of the tiles shown.
TEST(MapWindowHiDpi, AsksTheTilesOfTheZoomThatFillsTheDevicePixels) {
  const struct {
    int size;
    int zoom;
  } cases[] = {{512, 4}, {256, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TKeyedTiles tiles(c.size);
    TMapWindow map;
    map.FillContext.Stack = &tiles.Stack();
    map.FillContext.Pause = [](unsigned) {};
    map.MoveSettleMs = 0;
    map.resize(400, 300);
    ASSERT_EQ(map.devicePixelRatioF(), 2);
    // Grown to the window's shape, 800 device pixels over 53.3 degrees: 15
    // pixels a degree, which zoom 5's 256-pixel tiles (22.76 a degree) and
    // zoom 4's 512-pixel ones reach, and zoom 4's 256-pixel ones (11.38) do
    // not.
    map.ShowArea({-20, -15, 20, 15});
    map.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !map.Filling() && map.Filled(); }));
    ASSERT_TRUE(map.View());
    EXPECT_EQ(map.View()->Width, 800);
    EXPECT_EQ(map.View()->Height, 600);
    EXPECT_EQ(tiles.Zooms(), std::set<int>{c.zoom});
    EXPECT_TRUE(map.windowTitle().endsWith(QStringLiteral(", zoom %1").arg(c.zoom)))
        << map.windowTitle().toStdString();

    TKeyedTiles again(c.size);
    TFillContext context;
    context.Stack = &again.Stack();
    context.Pause = [](unsigned) {};
    TBitmap bitmap;
    bitmap.SetWidth(800);
    bitmap.SetHeight(600);
    ShowGeoRect(bitmap, map.View()->Area, context);
    EXPECT_EQ(map.Picture().convertToFormat(QImage::Format_RGB32),
              ToQImage(bitmap).convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(map.EndFills(10s));
  }
}

}  // namespace
}  // namespace satview::test
