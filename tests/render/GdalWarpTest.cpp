// GeoTIFF exports against GDAL as an independent reference: the same tiles
// from the same local tile server, warped by gdalwarp from a TMS description
// to the same bounds, size and kernel. The two pictures must line up: the
// shift between them, estimated block by block, stays within a quarter pixel,
// and the corners are the area's. The server serves a folder of tiles made
// here, a texture with detail at every zoom, so that the check does not
// depend on what the server draws by itself (smooth enlargements have no
// edges to measure a shift by at deep zooms). 512-pixel tiles, which the tile
// server would resample to 256, are read by both from the folder itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/picture/GdalTools.h"
#include "tests/picture/PictureReaders.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestPng.h"

namespace satview::test {
namespace {

namespace fs = std::filesystem;

constexpr double kWorldMetres = 20037508.342789244;  // half the Mercator square's side
constexpr int kBlock = 64;

std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// One colour channel of a picture as doubles, for sums of squares.
struct TPlane {
  int Width = 0;
  int Height = 0;
  std::vector<double> V;
  double At(int x, int y) const { return V[static_cast<size_t>(y) * Width + x]; }
  // Bilinear between pixel centres; x and y stay inside by the caller's margin.
  double Sample(double x, double y) const {
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    return (1 - fy) * ((1 - fx) * At(x0, y0) + fx * At(x0 + 1, y0)) +
           fy * ((1 - fx) * At(x0, y0 + 1) + fx * At(x0 + 1, y0 + 1));
  }
};

// Luminance, so that one search covers all three channels' edges.
TPlane Luma(const TReadPicture& p) {
  TPlane plane{p.Width, p.Height, {}};
  plane.V.reserve(p.Pixels.size());
  for (const uint32_t px : p.Pixels)
    plane.V.push_back(0.299 * (px >> 16 & 0xFF) + 0.587 * (px >> 8 & 0xFF) + 0.114 * (px & 0xFF));
  return plane;
}

struct TShift {
  double Dx = 0;
  double Dy = 0;
  bool HasX = false;  // the block has edges across x, so a shift in x shows
  bool HasY = false;
};

// The shift (dx, dy) for which ours(x, y) best matches reference(x + dx,
// y + dy) over one block: sums of squared differences at whole-pixel shifts
// up to 2, then a finer search to 1/50 pixel around the best. An axis along
// which the block has no edges cannot show a shift and is not reported.
TShift BlockShift(const TPlane& ours, const TPlane& reference, int bx, int by) {
  constexpr int kMargin = 3;
  const int x0 = std::max(bx, kMargin);
  const int y0 = std::max(by, kMargin);
  const int x1 = std::min(bx + kBlock, ours.Width - kMargin);
  const int y1 = std::min(by + kBlock, ours.Height - kMargin);
  TShift shift;
  if (x1 - x0 < 16 || y1 - y0 < 16) return shift;
  double gx = 0;
  double gy = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      gx += std::fabs(ours.At(x + 1, y) - ours.At(x - 1, y));
      gy += std::fabs(ours.At(x, y + 1) - ours.At(x, y - 1));
    }
  const double pixels = static_cast<double>(x1 - x0) * (y1 - y0);
  // A mean gradient of 2 grey levels: below it the block is flat along that axis.
  shift.HasX = gx / pixels > 2;
  shift.HasY = gy / pixels > 2;
  const auto ssd = [&](double dx, double dy) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const double d = ours.At(x, y) - reference.Sample(x + dx, y + dy);
        sum += d * d;
      }
    return sum;
  };
  double best = ssd(0, 0);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (const double s = ssd(dx, dy); s < best) {
        best = s;
        shift.Dx = dx;
        shift.Dy = dy;
      }
  for (const double step : {0.1, 0.02}) {
    const double cx = shift.Dx;
    const double cy = shift.Dy;
    for (int j = -5; j <= 5; ++j)
      for (int i = -5; i <= 5; ++i)
        if (const double s = ssd(cx + i * step, cy + j * step); s < best) {
          best = s;
          shift.Dx = cx + i * step;
          shift.Dy = cy + j * step;
        }
  }
  return shift;
}

// A texture over the whole pyramid at one zoom: random colours on a grid of
// 8 tile pixels, blended bilinearly between grid points, continuous across
// tile edges.
uint8_t GridValue(int64_t cx, int64_t cy, int zoom, int channel) {
  uint64_t h = static_cast<uint64_t>(cx) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(cy) * 0xC2B2AE3D27D4EB4Full ^
               static_cast<uint64_t>(zoom * 4 + channel) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<uint8_t>(h & 0xFF);
}

std::string TexturedTile(int zoom, int64_t x, int64_t y, int size) {
  constexpr int kCell = 8;
  TTestPng png;
  png.Width = size;
  png.Height = size;
  png.Samples.reserve(static_cast<size_t>(size) * size * 3);
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) {
      const int64_t gx = x * size + i;
      const int64_t gy = y * size + j;
      const int64_t cx = gx / kCell;
      const int64_t cy = gy / kCell;
      const double fx = static_cast<double>(gx % kCell) / kCell;
      const double fy = static_cast<double>(gy % kCell) / kCell;
      for (int c = 0; c < 3; ++c) {
        const double v =
            (1 - fy) * ((1 - fx) * GridValue(cx, cy, zoom, c) + fx * GridValue(cx + 1, cy, zoom, c)) +
            fy * ((1 - fx) * GridValue(cx, cy + 1, zoom, c) + fx * GridValue(cx + 1, cy + 1, zoom, c));
        png.Samples.push_back(static_cast<uint16_t>(std::lround(v)));
      }
    }
  return EncodeTestPng(png);
}

// The tile index of a longitude or latitude at a zoom, one more each side
// for the kernels, within the world.
int64_t TileX(double lon, int zoom) {
  return static_cast<int64_t>(std::floor((lon + 180) / 360 * (1 << zoom)));
}
int64_t TileY(double lat, int zoom) {
  const double s = std::sin(lat * 3.14159265358979323846 / 180);
  return static_cast<int64_t>(std::floor((1 << zoom) * (0.5 - std::atanh(s) / (2 * 3.14159265358979323846))));
}

class GdalWarp : public ::testing::Test {
 protected:
  // Tiles covering the area at the zoom, with a margin of one, in the folder
  // the server serves.
  void MakeTiles(double west, double south, double east, double north, int zoom, int size) {
    const int64_t last = (int64_t{1} << zoom) - 1;
    const int64_t x0 = std::max<int64_t>(TileX(west, zoom) - 1, 0);
    const int64_t x1 = std::min<int64_t>(TileX(east, zoom) + 1, last);
    const int64_t y0 = std::max<int64_t>(TileY(north, zoom) - 1, 0);
    const int64_t y1 = std::min<int64_t>(TileY(south, zoom) + 1, last);
    for (int64_t x = x0; x <= x1; ++x) {
      const fs::path column = tiles_.Path() / std::to_string(zoom) / std::to_string(x);
      fs::create_directories(column);
      for (int64_t y = y0; y <= y1; ++y)
        std::ofstream(column / (std::to_string(y) + ".png"), std::ios::binary)
            << TexturedTile(zoom, x, y, size);
    }
  }

  // 256-pixel tiles need no setting: the default is what every user has.
  ProgramResult Satview(std::vector<std::string> args, int size) {
    args.insert(args.begin(), {SATVIEW_EXECUTABLE, "render"});
    std::map<std::string, std::string> env = {{"HOME", (dir_.Path() / "home").string()},
                                              {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"SATVIEW_TILE_URL", TilesUrl() + "/{z}/{x}/{y}.png"},
                                              {"SATVIEW_TILE_PAUSE_MS", "0"}};
    if (size != 256) env["SATVIEW_TILE_SIZE"] = std::to_string(size);
    return RunProgram(args, env, dir_.Path());
  }

  // The service as GDAL's WMS driver sees it: the whole Mercator square in
  // tiles of one zoom, rows from the north.
  fs::path Service(int zoom, int size) {
    const fs::path file = dir_.Path() / ("tms-" + std::to_string(zoom) + ".xml");
    std::ofstream(file) << "<GDAL_WMS>\n"
                        << "  <Service name=\"TMS\"><ServerUrl>" << TilesUrl()
                        << "/${z}/${x}/${y}.png</ServerUrl></Service>\n"
                        << "  <DataWindow>\n"
                        << "    <UpperLeftX>" << Number(-kWorldMetres) << "</UpperLeftX><UpperLeftY>"
                        << Number(kWorldMetres) << "</UpperLeftY>\n"
                        << "    <LowerRightX>" << Number(kWorldMetres) << "</LowerRightX><LowerRightY>"
                        << Number(-kWorldMetres) << "</LowerRightY>\n"
                        << "    <TileLevel>" << zoom << "</TileLevel><TileCountX>1</TileCountX>"
                        << "<TileCountY>1</TileCountY>\n"
                        << "    <YOrigin>top</YOrigin>\n"
                        << "  </DataWindow>\n"
                        << "  <Projection>EPSG:3857</Projection>\n"
                        << "  <BlockSizeX>" << size << "</BlockSizeX><BlockSizeY>" << size
                        << "</BlockSizeY>\n"
                        << "  <BandsCount>3</BandsCount>\n"
                        << "</GDAL_WMS>\n";
    return file;
  }

  struct TRow {
    const char* Name;
    double West, South, East, North;
    int Zoom;
  };

  // Every row against GDAL with every kernel, from tiles of the given size.
  void CompareWithGdal(const std::vector<TRow>& rows, int size);

  // Where both read the tiles: the tile server's route, or with no server
  // the folder itself (the tile server serves every tile at 256 pixels).
  std::string TilesUrl() const {
    return server_ ? server_->BaseUrl() + "/tiles" : "file://" + tiles_.Path().string();
  }

  TempDir dir_;
  TempDir tiles_;
  std::unique_ptr<TileServerProcess> server_;
};

TEST_F(GdalWarp, GeoTiffsLineUpWithGdalsWarpOfTheSameTiles) {
  CompareWithGdal(
      {
          {"across the equator, zoom 5", -10, -8, 10, 8, 5},
          {"far north, zoom 6", 10, 70, 25, 76, 6},
          {"zoom 3", -60, 20, 60, 60, 3},
          {"Paris, zoom 12", 2.2, 48.8, 2.4, 48.9, 12},
          {"south, zoom 9", -71, -34, -70, -33, 9},
          {"the Eiffel Tower, zoom 18", 2.2935, 48.857, 2.2955, 48.859, 18},
          {"the whole world, zoom 0", -180, -85, 180, 85, 0},
      },
      256);
}

// A 512-pixel tile z/x/y covers what the 256-pixel one does, with the detail
// of zoom z + 1; GDAL reads the same tiles with a 512-pixel block.
TEST_F(GdalWarp, GeoTiffsFrom512PixelTilesLineUpWithGdalsWarpOfTheSameTiles) {
  CompareWithGdal(
      {
          {"across the equator, zoom 4", -10, -8, 10, 8, 4},
          {"far north, zoom 5", 10, 70, 25, 76, 5},
          {"Paris, zoom 11", 2.2, 48.8, 2.4, 48.9, 11},
          {"the whole world, zoom 0", -180, -85, 180, 85, 0},
      },
      512);
}

void GdalWarp::CompareWithGdal(const std::vector<TRow>& rows, int size) {
  for (const TRow& row : rows) MakeTiles(row.West, row.South, row.East, row.North, row.Zoom, size);
  if (size == 256)
    server_ = std::make_unique<TileServerProcess>(
        SATVIEW_TILESERVER, std::vector<std::string>{"--tiles", tiles_.Path().string()});
  double worst = 0;
  for (const TRow& row : rows) {
    for (const char* kernel : {"nearest", "bilinear", "cubic"}) {
      SCOPED_TRACE(std::string(row.Name) + ", " + kernel);
      const std::string area =
          Number(row.West) + "," + Number(row.South) + "," + Number(row.East) + "," + Number(row.North);
      const fs::path ours = dir_.Path() / "ours.tif";
      const ProgramResult r = Satview({"--area", area, "--zoom", std::to_string(row.Zoom), "--resampling",
                                       kernel, "--output", ours.string()},
                                      size);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.err, "");

      // The corners are the area's.
      const TGdalInfo info = GdalInfo(ours, dir_.Path());
      const auto& gt = info.GeoTransform;
      const double west = gt[0];
      const double north = gt[3];
      const double east = gt[0] + info.Width * gt[1];
      const double south = gt[3] + info.Height * gt[5];
      EXPECT_NEAR(west, row.West, 1e-9);
      EXPECT_NEAR(north, row.North, 1e-9);
      EXPECT_NEAR(east, row.East, 1e-9);
      EXPECT_NEAR(south, row.South, 1e-9);

      const fs::path theirs = dir_.Path() / "gdal.tif";
      fs::remove(theirs);
      const ProgramResult g = RunProgram(
          {GDALWARP_EXECUTABLE,
           "-q",
           "-ovr",
           "NONE",
           "-t_srs",
           "EPSG:4326",
           "-te",
           Number(west),
           Number(south),
           Number(east),
           Number(north),
           "-ts",
           std::to_string(info.Width),
           std::to_string(info.Height),
           "-r",
           std::string(kernel) == "nearest" ? "near" : kernel,
           "-co",
           "INTERLEAVE=PIXEL",
           "-co",
           "COMPRESS=DEFLATE",
           Service(row.Zoom, size).string(),
           theirs.string()},
          {{"GDAL_PAM_ENABLED", "NO"}, {"HOME", (dir_.Path() / "home").string()}, {"PATH", "/usr/bin:/bin"}},
          dir_.Path());
      ASSERT_EQ(g.status, 0) << g.err;
      const TGdalInfo gdalInfo = GdalInfo(theirs, dir_.Path());
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(gdalInfo.GeoTransform[i], gt[i], 1e-12) << "geotransform " << i;

      const TReadPicture a = ReadTiff(ours);
      const TReadPicture b = ReadTiff(theirs);
      ASSERT_TRUE(a.Ok) << a.Error;
      ASSERT_TRUE(b.Ok) << b.Error;
      ASSERT_EQ(a.Width, b.Width);
      ASSERT_EQ(a.Height, b.Height);
      const TPlane pa = Luma(a);
      const TPlane pb = Luma(b);
      double rowWorst = 0;
      int measured = 0;
      for (int by = 0; by < a.Height; by += kBlock)
        for (int bx = 0; bx < a.Width; bx += kBlock) {
          const TShift s = BlockShift(pa, pb, bx, by);
          if (s.HasX) {
            ++measured;
            rowWorst = std::max(rowWorst, std::fabs(s.Dx));
            EXPECT_LE(std::fabs(s.Dx), 0.25) << "block at " << bx << "," << by;
          }
          if (s.HasY) {
            ++measured;
            rowWorst = std::max(rowWorst, std::fabs(s.Dy));
            EXPECT_LE(std::fabs(s.Dy), 0.25) << "block at " << bx << "," << by;
          }
        }
      EXPECT_GT(measured, 0) << "no block had edges to measure";
      size_t same = 0;
      for (size_t i = 0; i < a.Pixels.size(); ++i)
        same += (a.Pixels[i] | 0xFF000000u) == (b.Pixels[i] | 0xFF000000u);
      worst = std::max(worst, rowWorst);
      std::printf(
          "%-30s %-8s %5dx%-5d %3d block axes measured, largest shift %.2f px, %5.1f%% pixels equal\n",
          row.Name, kernel, a.Width, a.Height, measured, rowWorst, 100.0 * same / a.Pixels.size());
    }
  }
  std::printf("largest shift over all areas: %.2f px\n", worst);
}

}  // namespace
}  // namespace satview::test
