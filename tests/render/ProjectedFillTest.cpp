// Sampling through the projection: where pixel centres land in the pyramid,
// which tile pixel or pixels colour them, and the fill that fetches the tiles
// for it band by band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/ProjectedFill.h"
#include "render/ProjectedSampler.h"
#include "tests/render/TestTiles.h"
#include "tests/support/TestPng.h"
#include "tiles/TileAddress.h"
#include "tiles/TileGeometry.h"

namespace satview::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The Mercator y of a latitude written the textbook way, apart from the
// sampler's own formula: y = W (1/2 - ln(tan(pi/4 + lat/2)) / 2pi).
double MercatorY(double lat, double world) {
  return world * (0.5 - std::log(std::tan(kPi / 4 + lat * kPi / 360)) / (2 * kPi));
}

TGeoReference Geo(double west, double north, double pixelWidth, double pixelHeight) {
  return TGeoReference{west, north, pixelWidth, pixelHeight};
}

// Tiles whose pixels name their own global position: red = x mod 256,
// green = y mod 256, blue = the tile's column * 16 + row, so a wrong pixel, a
// wrong tile or a swapped axis all show.
struct TCodedTiles {
  TTileWindow Window;
  std::vector<std::unique_ptr<uint32_t[]>> Pixels;

  TCodedTiles(TTileSpan columns, TTileSpan rows) {
    Window.Columns = columns;
    Window.Rows = rows;
    for (int32_t ty = rows.First; ty <= rows.Last; ++ty)
      for (int32_t tx = columns.First; tx <= columns.Last; ++tx) {
        auto p = std::make_unique<uint32_t[]>(kTileSize * kTileSize);
        for (int j = 0; j < kTileSize; ++j)
          for (int i = 0; i < kTileSize; ++i)
            p[j * kTileSize + i] =
                0xFF000000u | uint32_t(i) << 16 | uint32_t(j) << 8 | uint32_t((tx * 16 + ty) & 0xFF);
        Window.Tiles.push_back(p.get());
        Pixels.push_back(std::move(p));
      }
  }
};

TEST(ProjectedGrid, CentresComeFromTheGeoreferenceAndProjectExactly) {
  struct TRow {
    const char* Name;
    TGeoReference Geo;
    int32_t Level;
    int32_t Column, Row;
  };
  const TRow rows[] = {
      {"equator crossing, zoom 4", Geo(-30, 50, 0.1, -0.1), 16, 0, 0},
      {"equator crossing, zoom 4, far pixel", Geo(-30, 50, 0.1, -0.1), 16, 899, 899},
      {"far north, zoom 10", Geo(20, 78, 0.001, -0.0002), 10, 321, 45},
      {"Paris, zoom 18", Geo(2.2, 48.95, 3.1e-4, -2.9e-4), 2, 800, 699},
      {"the whole world, zoom 0", Geo(-180, 85, 0.45, -0.3375), 20, 0, 503},
      {"south, zoom 20", Geo(-70.1, -33.4, 1e-6, -1e-6), 0, 12345, 6789},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TProjectedGrid grid(row.Geo, row.Level);
    const double world = 256.0 * (1 << DepthOfLevel(row.Level));
    EXPECT_EQ(grid.WorldPixels(), static_cast<int64_t>(world));
    const double lon = row.Geo.West + (row.Column + 0.5) * row.Geo.PixelWidth;
    const double lat = row.Geo.North + (row.Row + 0.5) * row.Geo.PixelHeight;
    EXPECT_NEAR(static_cast<double>(grid.CentreLon(row.Column)), lon, 1e-12);
    EXPECT_NEAR(static_cast<double>(grid.CentreLat(row.Row)), lat, 1e-12);
    // Doubles hold a global pixel of zoom 20 (2^28 pixels) to about 3e-8.
    EXPECT_NEAR(static_cast<double>(grid.GlobalX(row.Column)), (lon + 180) / 360 * world, 1e-6);
    EXPECT_NEAR(static_cast<double>(grid.GlobalY(row.Row)), MercatorY(lat, world), 1e-6);
  }
}

// Tile edges from the pyramid's own inverse projection fall on whole tile pixels.
TEST(ProjectedGrid, TileEdgesLandOnTheirPixels) {
  struct TRow {
    int32_t X, Y, Level;
  };
  const TRow rows[] = {{7, 6, 16}, {8, 8, 16}, {0, 0, 19}, {265483, 180364, 1}, {3, 1, 18}};
  for (const TRow& row : rows) {
    const TGeoRect tile = TileToGeoRect(row.X, row.Y, row.Level);
    // A one-pixel picture whose centre is the tile's north-west corner.
    const TProjectedGrid grid(Geo(tile.West - 0.5e-9, tile.North + 0.5e-9, 1e-9, -1e-9), row.Level);
    SCOPED_TRACE(std::to_string(row.X) + "," + std::to_string(row.Y) + " at level " +
                 std::to_string(row.Level));
    EXPECT_NEAR(static_cast<double>(grid.GlobalX(0)), row.X * 256.0, 1e-3);
    EXPECT_NEAR(static_cast<double>(grid.GlobalY(0)), row.Y * 256.0, 1e-3);
  }
}

TEST(TileSpans, RowsAndColumnsAKernelReads) {
  // Level 12 (zoom 8): 65536 pixels across.
  struct TRow {
    const char* Name;
    TGeoReference Geo;
    TResampling Kernel;
    int32_t Row;
    TTileSpan Rows;
  };
  const double px = 360.0 / 65536;  // degrees of longitude per tile pixel
  const TGeoRect tile = TileToGeoRect(128, 100, 12);
  // Centres 0.25 tile pixels below the tile's north edge, and 0.75 above it.
  const double justBelow = PixelToLat(GetLevelScale(12), 100 * 256 + 0.25L);
  const double justAbove = PixelToLat(GetLevelScale(12), 100 * 256 - 0.75L);
  const TRow rows[] = {
      {"nearest, just below an edge", Geo(0, justBelow, px, -1e-9), TResampling::Nearest, 0, {100, 100}},
      {"bilinear, just below an edge reads the row above",
       Geo(0, justBelow, px, -1e-9),
       TResampling::Bilinear,
       0,
       {99, 100}},
      {"bilinear, just above an edge", Geo(0, justAbove, px, -1e-9), TResampling::Bilinear, 0, {99, 99}},
      {"cubic, just above an edge reaches across",
       Geo(0, justAbove, px, -1e-9),
       TResampling::Cubic,
       0,
       {99, 100}},
      {"north of the world", Geo(0, 89, px, -1e-9), TResampling::Cubic, 0, {}},
      {"south of the world", Geo(0, -86, px, -1e-9), TResampling::Nearest, 0, {}},
      {"at the north edge, clamped", Geo(0, 85.0511, px, -1e-9), TResampling::Cubic, 0, {0, 0}},
      {"inside the tile", Geo(tile.West, tile.North, px, -0.01), TResampling::Cubic, 3, {100, 100}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TProjectedGrid grid(row.Geo, 12);
    EXPECT_EQ(TileRowsOfRow(grid, row.Row, row.Kernel), row.Rows);
  }
  // Columns: the world's west and east edges clamp; a kernel reaches one
  // column west where the first centre lies within half a pixel of an edge.
  const TProjectedGrid world(Geo(-180, 10, 360.0 / 1000, -0.1), 12);
  EXPECT_EQ(TileColumnsOfPicture(world, 1000, TResampling::Cubic), (TTileSpan{0, 255}));
  // The first centre a quarter of a tile pixel east of column 128's west edge.
  const TProjectedGrid edge(Geo(tile.West - 0.25 * px, 10, px, -0.1), 12);
  EXPECT_EQ(TileColumnsOfPicture(edge, 1, TResampling::Nearest), (TTileSpan{128, 128}));
  EXPECT_EQ(TileColumnsOfPicture(edge, 1, TResampling::Bilinear), (TTileSpan{127, 128}));
  EXPECT_EQ(TileColumnsOfPicture(edge, 0, TResampling::Bilinear), (TTileSpan{}));
}

// Nearest: every output pixel is the tile pixel its centre falls in,
// computed here with the textbook Mercator.
TEST(SampleRow, NearestTakesThePixelTheCentreFallsIn) {
  const int32_t level = 12;
  const double world = 65536;
  // About 3 x 3 tiles around (128, 100), pixels a little larger than the tiles'.
  const TGeoRect nw = TileToGeoRect(128, 100, level);
  const TGeoReference geo = Geo(nw.West + 0.001, nw.North - 0.001, 0.0071, -0.0049);
  const TProjectedGrid grid(geo, level);
  const int32_t width = 100;
  const int32_t height = 100;
  const TCodedTiles tiles(TileColumnsOfPicture(grid, width, TResampling::Nearest), {100, 103});
  int wrong = 0;
  for (int32_t j = 0; j < height; ++j) {
    std::vector<uint32_t> out(width, 0);
    SampleRow(out.data(), width, j, grid, TResampling::Nearest, tiles.Window);
    const double gy = MercatorY(geo.North + (j + 0.5) * geo.PixelHeight, world);
    for (int32_t i = 0; i < width; ++i) {
      const double gx = (geo.West + (i + 0.5) * geo.PixelWidth + 180) / 360 * world;
      const int x = static_cast<int>(std::floor(gx));
      const int y = static_cast<int>(std::floor(gy));
      const uint32_t expected = 0xFF000000u | uint32_t(x % 256) << 16 | uint32_t(y % 256) << 8 |
                                uint32_t(((x / 256) * 16 + y / 256) & 0xFF);
      if (out[i] != expected && ++wrong <= 3)
        ADD_FAILURE() << "pixel " << i << "," << j << ": " << std::hex << out[i] << " not " << expected;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A ramp that runs across a tile edge stays a ramp: bilinear and cubic read
// the neighbouring tile, so there is no seam, and both reproduce a linear
// ramp exactly.
TEST(SampleRow, KernelsReadAcrossTileEdges) {
  const int32_t level = 12;
  const TGeoRect east = TileToGeoRect(129, 100, level);
  // Tile pixels hold red = global x - 32900, clipped to 0..255; the samples
  // below read only the unclipped part, 79..168 around the edge at 33024.
  std::vector<std::unique_ptr<uint32_t[]>> pixels;
  TTileWindow window;
  window.Columns = {128, 129};
  window.Rows = {100, 100};
  for (int32_t tx = 128; tx <= 129; ++tx) {
    auto p = std::make_unique<uint32_t[]>(kTileSize * kTileSize);
    for (int j = 0; j < kTileSize; ++j)
      for (int i = 0; i < kTileSize; ++i) {
        const int value = tx * 256 + i - 32900;  // 124 .. 635
        p[j * kTileSize + i] = 0xFF000000u | uint32_t(std::clamp(value, 0, 255)) << 16 | 0x80 << 8 | 0x40;
      }
    window.Tiles.push_back(p.get());
    pixels.push_back(std::move(p));
  }
  // 100 output pixels of 0.9 tile pixels centred on the edge x = 33024.
  const double tilePx = 360.0 / 65536;
  const double mid = PixelToLat(GetLevelScale(level), 100 * 256 + 128);
  const TGeoReference geo = Geo(east.West - 45 * tilePx, mid, 0.9 * tilePx, -1e-7);
  const TProjectedGrid grid(geo, level);
  for (const TResampling kernel : {TResampling::Bilinear, TResampling::Cubic}) {
    SCOPED_TRACE(kernel == TResampling::Bilinear ? "bilinear" : "cubic");
    std::vector<uint32_t> out(100, 0);
    SampleRow(out.data(), 100, 0, grid, kernel, window);
    for (int32_t i = 0; i < 100; ++i) {
      const double gx = static_cast<double>(grid.GlobalX(i));
      const double ramp = gx - 0.5 - 32900;
      if (ramp < 2 || ramp > 253) continue;
      EXPECT_EQ(static_cast<int>(out[i] >> 16 & 0xFF), static_cast<int>(std::lround(ramp))) << "pixel " << i;
      EXPECT_EQ(out[i] & 0xFFFF, 0x8040u) << "pixel " << i;
    }
  }
}

TEST(SampleRow, MissingTilesAreWhiteAndOutsideTheWorldIsLeftAlone) {
  const int32_t level = 19;  // 2 x 2 tiles
  TCodedTiles tiles({0, 1}, {0, 1});
  tiles.Window.Tiles[1] = nullptr;  // tile (1, 0), the north-east quarter
  const TGeoReference geo = Geo(-180, 90, 360.0 / 8, -180.0 / 8);
  const TProjectedGrid grid(geo, level);
  const uint32_t kUntouched = 0xFF123456u;
  for (const TResampling kernel : {TResampling::Nearest, TResampling::Bilinear, TResampling::Cubic}) {
    std::vector<std::vector<uint32_t>> rows(8, std::vector<uint32_t>(8, kUntouched));
    for (int32_t j = 0; j < 8; ++j) SampleRow(rows[j].data(), 8, j, grid, kernel, tiles.Window);
    // Rows 0 and 7 have their centres at +-78.75 degrees, inside; none lies beyond 85.05.
    EXPECT_EQ(rows[1][6], TBitmap::kWhite);  // deep inside the missing tile
    EXPECT_NE(rows[1][1], TBitmap::kWhite);
    EXPECT_NE(rows[6][6], TBitmap::kWhite);
  }
  // Centres north of the square leave the pixel as it was.
  const TProjectedGrid polar(Geo(-180, 90, 45, -4), level);
  std::vector<uint32_t> out(8, kUntouched);
  SampleRow(out.data(), 8, 0, polar, TResampling::Cubic, tiles.Window);
  EXPECT_EQ(out, std::vector<uint32_t>(8, kUntouched));
}

// Fills over an in-memory source: bands of every height give the one-piece
// picture with the same requests, each tile asked for once, in the announced
// order, and a tile that does not arrive leaves white.
// The tiles the fill's source lacks: those whose key ends in q (north-west quarters).
bool Missing(const std::string& key) { return key.size() >= 2 && key.back() == 'q'; }

TEST(FillProjectedInBands, BandsChangeNothingAndEachTileIsAskedForOnce) {
  struct TRow {
    const char* Name;
    TGeoReference Geo;
    int32_t Width, Height, Level;
  };
  const TRow rows[] = {
      {"across the equator, zoom 4", Geo(-30, 50, 0.1, -0.1), 300, 250, 16},
      {"far north, zoom 6", Geo(10, 80, 0.05, -0.02), 200, 240, 14},
      {"whole world, zoom 1", Geo(-180, 90, 0.9, -0.9), 400, 200, 19},
      {"enlarged tiles, zoom 3", Geo(0, 30, 0.05, -0.05), 120, 90, 17},
  };
  auto body = [](const std::string& key) {
    if (Missing(key)) return std::string();
    uint32_t hash = 0;
    for (const char c : key) hash = hash * 31 + static_cast<uint32_t>(c);
    return EncodeTile([hash](int i, int j) { return (hash & 0xFF0000) | uint32_t(i) << 8 | uint32_t(j); });
  };
  for (const TRow& row : rows) {
    for (const TResampling kernel : {TResampling::Nearest, TResampling::Bilinear, TResampling::Cubic}) {
      SCOPED_TRACE(std::string(row.Name) + (kernel == TResampling::Nearest    ? ", nearest"
                                            : kernel == TResampling::Bilinear ? ", bilinear"
                                                                              : ", cubic"));
      TProjectedPicture picture{row.Width, row.Height, row.Geo, row.Level, kernel};
      const std::vector<TTileId> order = TilesForProjectedFill(picture);
      ASSERT_FALSE(order.empty());
      EXPECT_EQ(ProjectedTileCount(picture), static_cast<int64_t>(order.size()));
      std::vector<std::string> orderKeys;
      int missing = 0;
      for (const TTileId& t : order) {
        EXPECT_TRUE(t.Valid());
        orderKeys.push_back(TileKey(t));
        missing += Missing(orderKeys.back());
      }
      std::vector<uint32_t> onePiece;
      std::vector<std::string> onePieceKeys;
      for (const int32_t bandRows : {row.Height, 1, 7, 64, row.Height - 1}) {
        SCOPED_TRACE("bands of " + std::to_string(bandRows));
        MemoryTileSource source(body);
        PauseCounter pauses;
        TFillProgress last;
        TFillContext context = MemoryFill(source, pauses, [&](const TFillProgress& p) { last = p; });
        std::vector<uint32_t> pixels;
        int32_t nextTop = 0;
        FillProjectedInBands(picture, bandRows, context, [&](const TBitmap& band, int32_t top) {
          EXPECT_EQ(top, nextTop);
          EXPECT_EQ(band.Width(), row.Width);
          nextTop = top + band.Height();
          for (int y = 0; y < band.Height(); ++y)
            pixels.insert(pixels.end(), band.ScanLine(y), band.ScanLine(y) + band.Width());
        });
        EXPECT_EQ(nextTop, row.Height);
        EXPECT_EQ(source.Prepared(), order);
        EXPECT_EQ(source.KeysBeforePrepare(), 0u);
        EXPECT_EQ(source.Keys(), orderKeys);
        const std::vector<std::string> asked = source.Keys();
        EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size())
            << "a tile asked for twice";
        EXPECT_EQ(last.Requested, static_cast<int>(order.size()));
        EXPECT_EQ(last.Total, static_cast<int>(order.size()));
        EXPECT_EQ(pauses.Count(), last.Drawn);
        EXPECT_EQ(last.Total - last.Drawn, missing);
        if (onePiece.empty()) {
          onePiece = pixels;
          onePieceKeys = source.Keys();
          if (missing > 0) {
            EXPECT_NE(std::count(pixels.begin(), pixels.end(), TBitmap::kWhite), 0);
          }
        } else {
          EXPECT_TRUE(pixels == onePiece);
        }
      }
    }
  }
}

// The coverage beside each band: 0 where no tile arrived, beyond the poles and
// under a PNG tile's transparent pixels, 255 under opaque ones; the same for
// every band height, and the pixels those of the fill without it.
TEST(FillProjectedWithCoverage, ZeroWhereNoTileOrATransparentPixelIs) {
  const int32_t level = 18;  // zoom 2: 4 x 4 tiles
  // Every tile a solid PNG, its key's last quarter telling which: q missing,
  // r transparent in its west half, s a JPEG, t opaque PNG.
  auto body = [](const std::string& key) -> std::string {
    switch (key.back()) {
      case 'q':
        return "";
      case 'r': {
        TTestPng png;
        png.Width = png.Height = 256;
        png.ColourType = 6;
        for (int j = 0; j < 256; ++j)
          for (int i = 0; i < 256; ++i)
            png.Samples.insert(png.Samples.end(), {200, 30, 10, uint16_t(i < 128 ? 0 : 255)});
        return EncodeTestPng(png);
      }
      case 's':
        return SolidTile(0x2050E0);
      default:
        return SolidTestPng(256, 0x10A020);
    }
  };
  // Rows from beyond the north pole to the south of the square.
  const TProjectedPicture picture{360, 200, Geo(-180, 89, 1.0, -0.88), level, TResampling::Nearest};
  const TProjectedGrid grid(picture.Geo, level);
  std::vector<uint32_t> plain;
  {
    MemoryTileSource source(body);
    TTileStack stack(source, TMediaAccept::JpegOrPng, 0);
    TFillContext context;
    context.Stack = &stack;
    FillProjectedInBands(picture, picture.Height, context, [&](const TBitmap& band, int32_t) {
      for (int y = 0; y < band.Height(); ++y)
        plain.insert(plain.end(), band.ScanLine(y), band.ScanLine(y) + band.Width());
    });
  }
  std::vector<uint8_t> first;
  for (const int32_t bandRows : {picture.Height, 1, 7, 64}) {
    SCOPED_TRACE("bands of " + std::to_string(bandRows));
    MemoryTileSource source(body);
    TTileStack stack(source, TMediaAccept::JpegOrPng, 0);
    TFillContext context;
    context.Stack = &stack;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> coverage;
    FillProjectedWithCoverage(
        picture, bandRows, context, [&](const TBitmap& band, const uint8_t* alpha, int32_t) {
          for (int y = 0; y < band.Height(); ++y)
            pixels.insert(pixels.end(), band.ScanLine(y), band.ScanLine(y) + band.Width());
          coverage.insert(coverage.end(), alpha, alpha + static_cast<size_t>(band.Width()) * band.Height());
        });
    EXPECT_TRUE(pixels == plain);
    ASSERT_EQ(coverage.size(), pixels.size());
    int counts[3] = {0, 0, 0};  // clear, opaque, wrong
    for (int32_t y = 0; y < picture.Height; ++y) {
      const long double gy = grid.GlobalY(y);
      for (int32_t x = 0; x < picture.Width; ++x) {
        const size_t at = static_cast<size_t>(y) * picture.Width + x;
        uint8_t expected = 0;
        if (gy >= 0 && gy < grid.WorldPixels()) {
          const int64_t px = static_cast<int64_t>(std::floor(grid.GlobalX(x)));
          const int64_t py = static_cast<int64_t>(std::floor(gy));
          const char quarter =
              TileKey(TTileId{level, static_cast<int32_t>(px / 256), static_cast<int32_t>(py / 256)}).back();
          expected = quarter == 'q' || (quarter == 'r' && px % 256 < 128) ? 0 : 255;
        }
        if (coverage[at] != expected) {
          if (++counts[2] <= 3) ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(coverage[at]);
          continue;
        }
        ++counts[expected == 0 ? 0 : 1];
        // What no tile covers is white, as the picture always showed it.
        if (expected == 0) EXPECT_EQ(pixels[at], TBitmap::kWhite);
      }
    }
    EXPECT_EQ(counts[2], 0);
    EXPECT_GT(counts[0], 1000);
    EXPECT_GT(counts[1], 1000);
    if (first.empty()) first = coverage;
    EXPECT_TRUE(coverage == first);
  }
}

}  // namespace
}  // namespace satview::test
