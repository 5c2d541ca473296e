#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/tileserver/TileServerTestSupport.h"
#include "tiles/TileGeometry.h"
#include "tools/tileserver/AnswerCache.h"
#include "tools/tileserver/RgbJpeg.h"
#include "tools/tileserver/TileFont.h"
#include "tools/tileserver/TileRenderer.h"

using namespace satview;

namespace {

using namespace tileserver;

using tileserver_test::EarthImage;

bool SameColour(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 3) == 0; }

bool BorderIsGrid(const TRgbImage& tile) {
  for (int i = 0; i < tile.Width; ++i)
    for (const uint8_t* p :
         {tile.At(i, 0), tile.At(i, tile.Height - 1), tile.At(0, i), tile.At(tile.Width - 1, i)})
      if (!SameColour(p, kGridColour)) return false;
  return true;
}

// Reads the key label back from the pixels: each cell must show exactly one
// letter's glyph in pure white on pure black.
std::string ReadLabel(const TRgbImage& tile, size_t maxLetters) {
  static constexpr uint8_t kWhite[3] = {255, 255, 255};
  static constexpr uint8_t kBlack[3] = {0, 0, 0};
  std::string text;
  for (size_t i = 0; i < maxLetters; ++i) {
    const int left = kLabelLeft + kLabelScale + static_cast<int>(i) * (kGlyphWidth + 1) * kLabelScale;
    const int top = kLabelTop + kLabelScale;
    char found = 0;
    for (char letter : {'q', 'r', 's', 't'}) {
      bool match = true;
      for (int row = 0; row < kGlyphHeight && match; ++row)
        for (int col = 0; col < kGlyphWidth && match; ++col) {
          const int x = left + col * kLabelScale;
          const int y = top + row * kLabelScale;
          if (x + 1 >= tile.Width || y + 1 >= tile.Height) return text;
          const uint8_t* want = GlyphPixel(letter, col, row) ? kWhite : kBlack;
          // Every pixel of the scaled font pixel carries the same colour.
          match = SameColour(tile.At(x, y), want) && SameColour(tile.At(x + 1, y + 1), want);
        }
      if (match) {
        EXPECT_EQ(found, 0) << "two glyphs match cell " << i;
        found = letter;
      }
    }
    if (!found) break;
    text += found;
  }
  return text;
}

// With labels, enlarged tiles carry a border and their key; without, every
// tile is the picture alone.
TEST(TileRendering, EnlargedTilesShowTheirBorderAndKeyOnlyWithLabels) {
  // The 2048-pixel-wide world picture is enlarged from depth 4 on.
  struct Row {
    int32_t Depth, X, Y;
    const char* Key;
    bool Enlarged;
  } rows[] = {
      {0, 0, 0, "t", false},
      {3, 4, 2, "trtq", false},
      {4, 7, 6, "tqssr", true},
      {19, 265484, 180365, "trtqttqqrrqrtqqqssqt", true},
      {20, 0, 0, "tqqqqqqqqqqqqqqqqqqqq", true},
      {20, (1 << 20) - 1, (1 << 20) - 1, "tssssssssssssssssssss", true},
  };
  const TTileRenderer labelled(EarthImage(), 85, true);
  const TTileRenderer plain(EarthImage(), 85);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Key);
    EXPECT_EQ(labelled.BeyondDetail(row.Depth), row.Enlarged);
    const TRgbImage tile = labelled.RenderPixels(row.Depth, row.X, row.Y);
    ASSERT_EQ(tile.Width, 256);
    ASSERT_EQ(tile.Height, 256);
    EXPECT_EQ(BorderIsGrid(tile), row.Enlarged);
    EXPECT_EQ(ReadLabel(tile, 32), row.Enlarged ? row.Key : "");
    const TRgbImage bare = plain.RenderPixels(row.Depth, row.X, row.Y);
    EXPECT_FALSE(BorderIsGrid(bare));
    EXPECT_EQ(ReadLabel(bare, 32), "");
    // Labels only add: where they do not draw, the pixels are the same.
    EXPECT_TRUE(std::equal(tile.At(1, 128), tile.At(255, 128), bare.At(1, 128)));
  }
}

// The picture's colour k at (lat, lon), blended from the four nearest pixel
// centres; longitudes wrap, latitudes beyond the outer rows take those rows.
double Bilinear(const TRgbImage& image, double lat, double lon, int k) {
  const double u = (lon + 180) / 360 * image.Width - 0.5;
  const double v = std::clamp((90 - lat) / 180 * image.Height - 0.5, 0.0, image.Height - 1.0);
  const double fu = u - std::floor(u);
  const double fv = v - std::floor(v);
  const int x0 = ((static_cast<int>(std::floor(u)) % image.Width) + image.Width) % image.Width;
  const int x1 = (x0 + 1) % image.Width;
  const int y0 = static_cast<int>(std::floor(v));
  const int y1 = std::min(y0 + 1, image.Height - 1);
  const double top = image.At(x0, y0)[k] * (1 - fu) + image.At(x1, y0)[k] * fu;
  const double bottom = image.At(x0, y1)[k] * (1 - fu) + image.At(x1, y1)[k] * fu;
  return top * (1 - fv) + bottom * fv;
}

// Deep tiles are bilinear enlargements sampled where each pixel's centre lies
// on the Mercator grid: no blocks inside a tile and no seam between two.
TEST(TileRendering, DeepTilesAreSmoothAndJoinWithoutSeams) {
  struct Row {
    const char* Name;
    int32_t Depth, X, Y;
  } rows[] = {
      {"coast of Brittany, depth 9", 9, 250, 176},
      {"Nile delta, depth 12", 12, 2407, 1707},
      {"across the antimeridian, depth 6", 6, 63, 25},
  };
  const TTileRenderer renderer(EarthImage(), 85);
  const TRgbImage& full = EarthImage().Full();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const int32_t last = (1 << row.Depth) - 1;
    const TRgbImage left = renderer.RenderPixels(row.Depth, row.X, row.Y);
    const TRgbImage right = renderer.RenderPixels(row.Depth, row.X == last ? 0 : row.X + 1, row.Y);
    const TLevelScale scale = GetLevelScale(kMaxLevel - row.Depth);
    int worst = 0;
    for (int y = 0; y < 256; y += 5)
      for (int x = 0; x < 256; x += 5) {
        const double lat = static_cast<double>(PixelToLat(scale, (row.Y * 256.0L + y) + 0.5L));
        const double lon = static_cast<double>(PixelToLon(scale, (row.X * 256.0L + x) + 0.5L));
        for (int k = 0; k < 3; ++k)
          worst = std::max(
              worst, static_cast<int>(std::lround(std::abs(left.At(x, y)[k] - Bilinear(full, lat, lon, k)))));
      }
    EXPECT_LE(worst, 1);
    // The step from the last column of one tile to the first of the next is
    // no bigger than steps inside the tile.
    int inside = 0;
    int across = 0;
    for (int y = 0; y < 256; ++y)
      for (int k = 0; k < 3; ++k) {
        inside = std::max(inside, std::abs(left.At(254, y)[k] - left.At(255, y)[k]));
        across = std::max(across, std::abs(left.At(255, y)[k] - right.At(0, y)[k]));
      }
    EXPECT_LE(across, inside + 1);
  }
}

TEST(TileRendering, RefusesTextThatIsNotAKey) {
  const TTileRenderer renderer(EarthImage(), 85);
  const std::string keys[] = {
      "", "q", "T", "tx", "tq ", " tq", "t" + std::string(21, 'q'), std::string("t\0q", 3)};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(renderer.RenderTile(key).has_value());
  }
  const auto tile = renderer.RenderTile("t" + std::string(20, 's'));
  ASSERT_TRUE(tile.has_value());
  const TRgbImage decoded = DecodeJpegToRgb(*tile);
  EXPECT_EQ(decoded.Width, 256);
  EXPECT_EQ(decoded.Height, 256);
}

TEST(TileRendering, RejectsPicturesThatAreNotAWorldImage) {
  const std::string goodJpeg = EncodeRgbAsJpeg(TRgbImage(64, 32), 85);
  struct Row {
    const char* Name;
    std::string Bytes;
    const char* Message;
  } rows[] = {
      {"empty", "", "Empty input"},
      {"text", "<html>not a picture</html>", "Not a JPEG"},
      {"cut after the header start", goodJpeg.substr(0, 20), ""},
      {"square", EncodeRgbAsJpeg(TRgbImage(64, 64), 85), "twice as wide"},
      {"too tall", EncodeRgbAsJpeg(TRgbImage(32, 64), 85), "twice as wide"},
      {"almost 2:1", EncodeRgbAsJpeg(TRgbImage(66, 32), 85), "twice as wide"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    try {
      TWorldImage image(DecodeJpegToRgb(row.Bytes));
      ADD_FAILURE() << "accepted a " << image.Width() << " x " << image.Height() << " picture";
    } catch (const EImageError& e) {
      EXPECT_NE(std::string(e.what()).find(row.Message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(TWorldImage(DecodeJpegToRgb(goodJpeg)).Width(), 64);
}

TEST(TileCache, ForgetsTheLeastRecentlyUsedTile) {
  TAnswerCache cache(2);
  const auto value = [](const char* text) { return std::make_shared<const std::string>(text); };
  cache.Insert("ta", value("A"));
  cache.Insert("tb", value("B"));
  ASSERT_NE(cache.Find("ta"), nullptr);  // now "tb" is the oldest
  cache.Insert("tc", value("C"));
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.Find("tb"), nullptr);
  ASSERT_NE(cache.Find("ta"), nullptr);
  EXPECT_EQ(*cache.Find("ta"), "A");
  ASSERT_NE(cache.Find("tc"), nullptr);
  cache.Insert("ta", value("A2"));  // replacing does not grow the cache
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(*cache.Find("ta"), "A2");
}

TEST(TileService, RendersEachKeyOnceAndCachesOnlyTiles) {
  TTileService service(TTileRenderer(EarthImage(), 85), 8);
  const auto first = service.GetTile("tqr");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(service.GetTile("tqr"), first);  // the same cached bytes, not a new rendering
  EXPECT_EQ(service.GetTile("tqx"), nullptr);
  EXPECT_EQ(service.Cache().Size(), 1u);
}

}  // namespace
