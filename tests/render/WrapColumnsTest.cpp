#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "tests/render/TestTiles.h"
#include "tiles/TileAddress.h"

namespace satview::test {
namespace {

// Tiles of one colour each, from their key, recording the columns asked.
class TColumnTiles : public TTileSource {
 public:
  void Prepare(const std::vector<TTileId>& tiles, std::stop_token) override {
    std::lock_guard lock(mutex_);
    for (const TTileId& t : tiles) announced_.insert({t.X, t.Y});
  }
  TTileAnswer Fetch(const TTileRequest& request) override {
    std::lock_guard lock(mutex_);
    asked_.insert({request.Tile.X, request.Tile.Y});
    ++count_;
    const std::string key = TileKey(request.Tile);
    uint32_t h = 2166136261u;
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    TTileAnswer answer;
    answer.Body = SolidTile(h & 0xE0E0E0u);
    answer.Arrived = true;
    answer.Complete = true;
    answer.Status = 200;
    return answer;
  }
  TTileStack& Stack() { return stack_; }
  std::set<std::pair<int, int>> asked_;
  std::set<std::pair<int, int>> announced_;
  int count_ = 0;

 private:
  std::mutex mutex_;
  TTileStack stack_{*this, TMediaAccept::JpegOnly, 0};
};

void Fill(TBitmap& bitmap, const TGeoRect& area, int32_t width, int32_t height, bool wrap,
          TColumnTiles& tiles) {
  TFillContext context;
  context.Stack = &tiles.Stack();
  context.Pause = [](unsigned) {};
  context.WrapColumns = wrap;
  bitmap.SetWidth(width);
  bitmap.SetHeight(height);
  ShowGeoRect(bitmap, area, context);
}

// Pixels of columns [aLeft, aLeft + columns) of a that differ from those of
// b from bLeft, and pixels left white (no tile drawn) there.
struct TCompared {
  int Differ = 0;
  int White = 0;
};

TCompared Compare(const TBitmap& a, int32_t aLeft, const TBitmap& b, int32_t bLeft, int32_t columns) {
  TCompared c;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < columns; ++x) {
      c.Differ += a.Pixel(aLeft + x, y) != b.Pixel(bLeft + x, y);
      c.White += a.Pixel(aLeft + x, y) == TBitmap::kWhite;
    }
  return c;
}

// Across the antimeridian, a wrapping fill shows the far east of the world
// west of -180 and its far west east of 180: each side as a fill of that
// side alone gives it, with the tiles of the wrapped columns.
TEST(WrapColumns, AFillAcrossTheAntimeridianShowsBothEndsOfTheWorld) {
  const struct {
    const char* name;
    TGeoRect area;  // 20 degrees either side of the antimeridian
  } cases[] = {{"west of -180", {-200, -10, -160, 20}}, {"east of 180", {160, -10, 200, 20}}};
  TColumnTiles east, west;
  TBitmap eastSide;
  Fill(eastSide, {160, -10, 180, 20}, 256, 512, false, east);
  TBitmap westSide;
  Fill(westSide, {-180, -10, -160, 20}, 256, 512, false, west);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TColumnTiles tiles;
    TBitmap both;
    Fill(both, c.area, 512, 512, true, tiles);
    ASSERT_EQ(both.Width(), 512);
    // A tile's edge on a pixel's edge may round to the next column in a fill
    // of another area: at most a column at each of the three tile edges.
    const TCompared left = Compare(both, 0, eastSide, 0, 256);
    const TCompared right = Compare(both, 256, westSide, 0, 256);
    EXPECT_LE(left.Differ, 3 * 512) << "the far east on the left";
    EXPECT_LE(right.Differ, 3 * 512) << "the far west on the right";
    EXPECT_EQ(left.White + right.White, 0) << "no seam, no gap";
    // The same tiles, each asked once, none outside the world.
    std::set<std::pair<int, int>> expected = east.asked_;
    expected.insert(west.asked_.begin(), west.asked_.end());
    EXPECT_EQ(tiles.asked_, expected);
    EXPECT_EQ(tiles.count_, static_cast<int>(expected.size()));
    EXPECT_EQ(tiles.announced_, expected);
  }
  // Without wrapping, only the world's side is asked for and drawn.
  TColumnTiles plain;
  TBitmap one;
  Fill(one, {-200, -10, -160, 20}, 512, 512, false, plain);
  EXPECT_EQ(plain.asked_, west.asked_);
  // West of -180 stays white, but for the column the edge may round into.
  EXPECT_GE(Compare(one, 0, eastSide, 0, 256).White, 255 * 512);
}

// Inside the world, wrapping changes nothing: the same tiles, the same picture.
TEST(WrapColumns, InsideTheWorldAWrappingFillIsTheUsualOne) {
  TColumnTiles usual, wrapping;
  TBitmap a;
  Fill(a, {-20, -15, 20, 30}, 315, 473, false, usual);
  TBitmap b;
  Fill(b, {-20, -15, 20, 30}, 315, 473, true, wrapping);
  ASSERT_EQ(a.Width(), b.Width());
  EXPECT_EQ(Compare(a, 0, b, 0, a.Width()).Differ, 0);
  EXPECT_EQ(usual.asked_, wrapping.asked_);
}

}  // namespace
}  // namespace satview::test
