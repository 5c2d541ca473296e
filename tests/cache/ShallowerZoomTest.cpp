// Offline, a tile the cache lacks drawn from the deepest cached zoom above
// it, when asked for; otherwise it stays a tile missing from the cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/CachedSource.h"
#include "cache/TileCache.h"
#include "platform/Graphics.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPng.h"

namespace satview::test {
namespace {

// A 256-pixel tile whose four quarters have four colours.
std::string Quarters() {
  TTestPng png;
  png.Width = 256;
  png.Height = 256;
  for (int j = 0; j < 256; ++j)
    for (int i = 0; i < 256; ++i) {
      const int quarter = (j >= 128) * 2 + (i >= 128);
      png.Samples.push_back(static_cast<uint16_t>(40 + 60 * quarter));
      png.Samples.push_back(static_cast<uint16_t>(200 - 50 * quarter));
      png.Samples.push_back(static_cast<uint16_t>(quarter == 3 ? 255 : 10));
    }
  return EncodeTestPng(png);
}

uint32_t QuarterColour(int quarter) {
  return 0xFF000000u | uint32_t(40 + 60 * quarter) << 16 | uint32_t(200 - 50 * quarter) << 8 |
         uint32_t(quarter == 3 ? 255 : 10);
}

class NoNetwork : public TTileSource {
 public:
  void Prepare(const std::vector<TTileId>&, std::stop_token) override {}
  TTileAnswer Fetch(const TTileRequest&) override {
    ADD_FAILURE() << "offline, nothing is asked below the cache";
    return {};
  }
};

// Every pixel of the answer's picture, which must be a whole tile.
std::vector<uint32_t> PixelsOf(const TTileAnswer& answer) {
  std::vector<uint32_t> pixels;
  if (!answer.Picture) return pixels;
  TBitmap drawn;
  drawn.SetWidth(answer.Picture->Width());
  drawn.SetHeight(answer.Picture->Height());
  drawn.Canvas().Draw(0, 0, *answer.Picture);
  for (int y = 0; y < drawn.Height(); ++y)
    pixels.insert(pixels.end(), drawn.ScanLine(y), drawn.ScanLine(y) + drawn.Width());
  return pixels;
}

TEST(ShallowerZooms, ATileTheCacheLacksIsTheEnlargedPartOfTheDeepestTileAbove) {
  TempDir dir;
  TTileCache cache(dir.Path(), "http://tiles.invalid/{z}/{x}/{y}.png", uint64_t{1} << 30);
  cache.Put(TTileId::AtDepth(2, 2, 1), Quarters(), TFreshness{});
  NoNetwork network;
  TCachedSource source(cache, network, true, std::chrono::system_clock::now, true);
  source.DrawFromShallowerZooms(true);
  struct TCase {
    TTileId Tile;
    int Quarter;  // of the zoom-2 tile it lies under
  };
  const TCase cases[] = {
      {TTileId::AtDepth(3, 4, 2), 0},   // north-west quarter
      {TTileId::AtDepth(3, 5, 2), 1},   // north-east
      {TTileId::AtDepth(3, 4, 3), 2},   // south-west
      {TTileId::AtDepth(4, 11, 7), 3},  // two zooms down, in the south-east quarter
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Tile.Depth()) + "/" + std::to_string(c.Tile.X) + "/" +
                 std::to_string(c.Tile.Y));
    const TTileAnswer answer = source.Fetch({c.Tile, {}, {}});
    ASSERT_TRUE(answer.Arrived);
    EXPECT_TRUE(answer.FromCache);
    ASSERT_TRUE(answer.Picture);
    EXPECT_EQ(answer.Picture->Width(), 256);
    EXPECT_EQ(answer.Picture->Height(), 256);
    const std::vector<uint32_t> pixels = PixelsOf(answer);
    ASSERT_EQ(pixels.size(), 256u * 256u);
    for (const uint32_t p : pixels) ASSERT_EQ(p, QuarterColour(c.Quarter));
  }
  // A tile under no cached one is missing, as ever.
  EXPECT_FALSE(source.Fetch({TTileId::AtDepth(3, 0, 0), {}, {}}).Arrived);
  EXPECT_EQ(source.Missing(), 1);
  const std::vector<TCachedSource::TShallowerCount> counts = source.DrawnFromShallower();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].FromZoom, 2);
  EXPECT_EQ(counts[0].AskedZoom, 3);
  EXPECT_EQ(counts[0].Tiles, 3);
  EXPECT_EQ(counts[1].AskedZoom, 4);
  EXPECT_EQ(counts[1].Tiles, 1);
}

TEST(ShallowerZooms, NotAskedForATileTheCacheLacksIsMissing) {
  TempDir dir;
  TTileCache cache(dir.Path(), "http://tiles.invalid/{z}/{x}/{y}.png", uint64_t{1} << 30);
  cache.Put(TTileId::AtDepth(2, 2, 1), Quarters(), TFreshness{});
  NoNetwork network;
  TCachedSource source(cache, network, true, std::chrono::system_clock::now, true);
  const TTileAnswer answer = source.Fetch({TTileId::AtDepth(3, 4, 2), {}, {}});
  EXPECT_FALSE(answer.Arrived);
  ASSERT_TRUE(answer.Failure);
  EXPECT_EQ(answer.Failure->Party, TFailureParty::NotInCache);
  EXPECT_EQ(source.Missing(), 1);
  EXPECT_TRUE(source.DrawnFromShallower().empty());
}

}  // namespace
}  // namespace satview::test
