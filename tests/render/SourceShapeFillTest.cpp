// Fills from sources that say what their tiles are: 512-pixel tiles against
// the 256-pixel tiles of the next zoom that hold the same pixels (a 512-pixel
// tile z/x/y covers the 256-pixel tile z/x/y's area with the detail of zoom
// z + 1), and sources with a zoom range and bounds. The folders are read
// through file:// templates, so the fills see what a service would send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "render/ProjectedFill.h"
#include "settings/Settings.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPng.h"

namespace satview::test {
namespace {

namespace fs = std::filesystem;

// A colour for each 16 x 16 block of global pixels at the detail of zoom
// `fine`, so that every tile edge and every misplaced pixel shows.
uint8_t Texture(int64_t gx, int64_t gy, int channel) {
  uint64_t h = static_cast<uint64_t>(gx / 16) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(gy / 16) * 0xC2B2AE3D27D4EB4Full ^ static_cast<uint64_t>(channel + 1);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint8_t>(h >> 40);
}

// The tiles of zoom `zoom` over area (one more each side), `size` pixels a
// side, whose pixels are those of the global pixel grid at size << zoom.
void MakeFolder(const fs::path& root, const TGeoRect& area, int zoom, int size, int drawnSize = 0) {
  if (drawnSize == 0) drawnSize = size;
  const TRect range = GeoRectToTileRange(area, LevelOfDepth(zoom));
  const int64_t last = (int64_t{1} << zoom) - 1;
  for (int64_t x = std::max<int64_t>(range.Left - 1, 0); x <= std::min<int64_t>(range.Right + 1, last); ++x) {
    fs::create_directories(root / std::to_string(zoom) / std::to_string(x));
    for (int64_t y = std::max<int64_t>(range.Top - 1, 0); y <= std::min<int64_t>(range.Bottom + 1, last);
         ++y) {
      TTestPng png;
      png.Width = drawnSize;
      png.Height = drawnSize;
      for (int j = 0; j < drawnSize; ++j)
        for (int i = 0; i < drawnSize; ++i)
          for (int c = 0; c < 3; ++c) png.Samples.push_back(Texture(x * size + i, y * size + j, c));
      std::ofstream(root / std::to_string(zoom) / std::to_string(x) / (std::to_string(y) + ".png"),
                    std::ios::binary)
          << EncodeTestPng(png);
    }
  }
}

TSettings FolderSettings(const fs::path& root, std::optional<int> size) {
  TSettings settings;
  settings.TileUrl = "file://" + root.string() + "/{z}/{x}/{y}.png";
  settings.TileSize = size;
  return settings;
}

struct TFilled {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Pixels;  // row after row
  int32_t Level = -1;
  int Drawn = 0;
  std::vector<std::string> Reasons;  // told to TileFailure
  std::vector<std::string> Told;     // told in the tiles' events
};

TFilled Show(TTileStack& stack, const TGeoRect& area, int32_t width, int32_t height) {
  TFilled out;
  TFillContext context;
  context.Stack = &stack;
  context.Observer = [&](const TFillProgress& p) {
    out.Level = p.Level;
    out.Drawn = p.Drawn;
  };
  // Both ways a fill tells of a missing tile must tell the same.
  context.TileFailure = [&](const TTileId&, const TTileFailure& f) { out.Reasons.push_back(f.Reason); };
  context.TileDone = [&](const TTileEvent& event) {
    if (event.Failure) out.Told.push_back(event.Failure->Reason);
  };
  TBitmap picture;
  picture.SetWidth(width);
  picture.SetHeight(height);
  ShowGeoRect(picture, area, context);
  EXPECT_EQ(out.Reasons, out.Told);
  out.Width = picture.Width();
  out.Height = picture.Height();
  for (int y = 0; y < picture.Height(); ++y)
    out.Pixels.insert(out.Pixels.end(), picture.ScanLine(y), picture.ScanLine(y) + picture.Width());
  return out;
}

// Pixels of b found in a at most one pixel away from where b has them.
size_t PixelsWithinOne(const TFilled& a, const TFilled& b) {
  size_t found = 0;
  for (int32_t y = 0; y < b.Height; ++y)
    for (int32_t x = 0; x < b.Width; ++x) {
      bool near = false;
      for (int32_t dy = -1; dy <= 1 && !near; ++dy)
        for (int32_t dx = -1; dx <= 1 && !near; ++dx) {
          const int32_t ax = x + dx;
          const int32_t ay = y + dy;
          if (ax < 0 || ay < 0 || ax >= a.Width || ay >= a.Height) continue;
          near = a.Pixels[static_cast<size_t>(ay) * a.Width + ax] ==
                 b.Pixels[static_cast<size_t>(y) * b.Width + x];
        }
      found += near;
    }
  return found;
}

size_t SamePixels(const TFilled& a, const TFilled& b) {
  size_t same = 0;
  for (size_t i = 0; i < a.Pixels.size() && i < b.Pixels.size(); ++i) same += a.Pixels[i] == b.Pixels[i];
  return same;
}

constexpr TGeoRect kArea{0, 0, 90, 60};
// Small enough that a tile's latitudes are all but linear in its rows.
constexpr TGeoRect kCity{2.2, 48.8, 2.4, 48.9};

// The area fill picks one zoom less for 512-pixel tiles and paints the same
// picture, but for the rounding of tile edges: the 256-pixel tiles are
// placed one by one where a 512-pixel tile is placed whole, so a pixel may
// take its neighbour's sample (measured: 95.6% of pixels equal).
TEST(TileSize, A512PixelSourcePaintsWhatThe256PixelTilesOfTheNextZoomPaint) {
  TempDir fine;
  TempDir coarse;
  MakeFolder(fine.Path(), kCity, 13, 256);
  MakeFolder(coarse.Path(), kCity, 12, 512);
  TTileStack fineStack(FolderSettings(fine.Path(), std::nullopt));
  TTileStack coarseStack(FolderSettings(coarse.Path(), 512));
  const TFilled a = Show(fineStack, kCity, 800, 800);
  const TFilled b = Show(coarseStack, kCity, 800, 800);
  EXPECT_EQ(DepthOfLevel(a.Level), 13);
  EXPECT_EQ(DepthOfLevel(b.Level), 12);
  EXPECT_TRUE(a.Reasons.empty());
  EXPECT_TRUE(b.Reasons.empty());
  ASSERT_EQ(a.Width, b.Width);
  ASSERT_EQ(a.Height, b.Height);
  ASSERT_GT(a.Pixels.size(), 0u);
  EXPECT_GE(SamePixels(a, b), a.Pixels.size() * 90 / 100);
  EXPECT_EQ(PixelsWithinOne(a, b), a.Pixels.size());
}

// Sampled through the projection, the two pyramids are the same global pixel
// grid: every pixel is equal, with every kernel.
TEST(TileSize, A512PixelSourceSamplesExactlyAsThe256PixelTilesOfTheNextZoom) {
  TempDir fine;
  TempDir coarse;
  MakeFolder(fine.Path(), TGeoRect{5, -10, 90, 60}, 3, 256);
  MakeFolder(coarse.Path(), TGeoRect{5, -10, 90, 60}, 2, 512);
  TTileStack fineStack(FolderSettings(fine.Path(), std::nullopt));
  TTileStack coarseStack(FolderSettings(coarse.Path(), 512));
  for (const TResampling kernel : {TResampling::Nearest, TResampling::Bilinear, TResampling::Cubic}) {
    SCOPED_TRACE(static_cast<int>(kernel));
    const auto fill = [&](TTileStack& stack, int32_t depth, int32_t size) {
      TProjectedPicture picture;
      picture.Width = 300;
      picture.Height = 200;
      picture.Geo = TGeoReference{10, 55, 0.25, -0.2};
      picture.Level = LevelOfDepth(depth);
      picture.Resampling = kernel;
      picture.TileSize = size;
      TFillContext context;
      context.Stack = &stack;
      std::vector<uint32_t> pixels;
      FillProjectedInBands(picture, 64, context, [&](const TBitmap& band, int32_t) {
        for (int y = 0; y < band.Height(); ++y)
          pixels.insert(pixels.end(), band.ScanLine(y), band.ScanLine(y) + band.Width());
      });
      return pixels;
    };
    const std::vector<uint32_t> a = fill(fineStack, 3, 256);
    const std::vector<uint32_t> b = fill(coarseStack, 2, 512);
    ASSERT_EQ(a.size(), 300u * 200u);
    EXPECT_TRUE(a == b);
  }
}

// A tile of another size than the one declared is a missing tile with its
// reason, never a crop or a stretch; without a declared size tiles are drawn
// as they always were.
TEST(TileSize, ATileOfAnotherSizeThanDeclaredIsMissingWithItsReason) {
  TempDir small;
  TempDir large;
  MakeFolder(small.Path(), kArea, 2, 256);
  MakeFolder(large.Path(), kArea, 3, 256, 512);
  struct TCase {
    const char* Name;
    TSettings Settings;
    std::string Reason;  // empty: every tile drawn
  };
  const TCase cases[] = {
      {"256 declared 512", FolderSettings(small.Path(), 512),
       "tile is 256 \u00d7 256, the source declares 512"},
      {"512 declared 256", FolderSettings(large.Path(), 256),
       "tile is 512 \u00d7 512, the source declares 256"},
      {"512 with no size given", FolderSettings(large.Path(), std::nullopt), ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTileStack stack(c.Settings);
    const TFilled filled = Show(stack, kArea, 500, 500);
    if (c.Reason.empty()) {
      EXPECT_TRUE(filled.Reasons.empty());
      EXPECT_GT(filled.Drawn, 0);
      continue;
    }
    EXPECT_EQ(filled.Drawn, 0);
    ASSERT_FALSE(filled.Reasons.empty());
    for (const std::string& reason : filled.Reasons) EXPECT_EQ(reason, c.Reason);
    for (const uint32_t pixel : filled.Pixels) ASSERT_EQ(pixel, TBitmap::kWhite);
  }
}

// Past the source's deepest zoom its deepest tiles are drawn, enlarged, where
// without the range every tile of the deeper zoom would be missing.
TEST(SourceRange, PastTheDeepestZoomTheDeepestTilesAreEnlarged) {
  TempDir folder;
  MakeFolder(folder.Path(), kCity, 10, 256);
  TSettings settings = FolderSettings(folder.Path(), std::nullopt);
  {
    TTileStack stack(settings);
    const TFilled unranged = Show(stack, kCity, 800, 800);
    EXPECT_EQ(DepthOfLevel(unranged.Level), 13);
    EXPECT_EQ(unranged.Drawn, 0);
  }
  settings.MaxZoom = 10;
  TTileStack stack(settings);
  const TFilled ranged = Show(stack, kCity, 800, 800);
  EXPECT_EQ(DepthOfLevel(ranged.Level), 10);
  EXPECT_TRUE(ranged.Reasons.empty());
  EXPECT_GT(ranged.Drawn, 0);
  // Every pixel is drawn: none is left white, and the enlargement shows the
  // texture's 16-pixel blocks as blocks of about 16 * 8 * 0.7 picture pixels.
  size_t white = 0;
  for (const uint32_t pixel : ranged.Pixels) white += pixel == TBitmap::kWhite;
  EXPECT_EQ(white, 0u);
  size_t changes = 0;
  for (int32_t x = 1; x < ranged.Width; ++x) changes += ranged.Pixels[x] != ranged.Pixels[x - 1];
  EXPECT_LT(changes, static_cast<size_t>(ranged.Width / 40));
  EXPECT_GT(changes, 0u);
}

// A tile wholly outside the bounds is not read at all: it is missing with
// that reason, whether or not the folder holds it.
TEST(SourceRange, TilesOutsideTheBoundsAreToldAndNeverRead) {
  TempDir folder;
  MakeFolder(folder.Path(), kArea, 3, 256);
  // The tiles east of 45 degrees are not there: were they read, their reason
  // would be the missing file's.
  fs::remove_all(folder.Path() / "3" / "5");
  TSettings settings = FolderSettings(folder.Path(), std::nullopt);
  settings.Bounds = TGeoRect{0, 0, 45, 60};
  TTileStack stack(settings);
  const TFilled filled = Show(stack, kArea, 512, 512);
  EXPECT_EQ(DepthOfLevel(filled.Level), 3);
  EXPECT_GT(filled.Drawn, 0);
  ASSERT_FALSE(filled.Reasons.empty());
  for (const std::string& reason : filled.Reasons) EXPECT_EQ(reason, "outside the source's bounds");
}

}  // namespace
}  // namespace satview::test
