// Real renders against the local tile server, read back by GDAL: where the
// files say they lie, which pixel lies at a longitude and latitude, and that
// a banded export is the one-piece picture with the same tile requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "render/BandedFill.h"
#include "render/ProjectedFill.h"
#include "settings/Settings.h"
#include "tests/picture/GdalTools.h"
#include "tests/picture/PictureReaders.h"
#include "tests/support/FastClock.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"

using namespace satview;

namespace satview::test {
namespace {

namespace fs = std::filesystem;

std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::vector<int> Rgb(uint32_t pixel) {
  return {static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF),
          static_cast<int>(pixel & 0xFF)};
}

class BandedExport : public ::testing::Test {
 protected:
  // The requests the tile server logged since the last call.
  int NewRequests() {
    const int now = server_.LoggedRequests();
    const int fresh = now - seen_;
    seen_ = now;
    return fresh;
  }

  // The program runs on a fast clock, so that the pause after each tile
  // (the default 20 ms) costs the many exports here next to nothing.
  ProgramResult Render(std::vector<std::string> args) {
    args.insert(args.begin(), {SATVIEW_EXECUTABLE, "render"});
    const std::map<std::string, std::string> env{
        {"HOME", (dir_.Path() / "home").string()},
        {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
        {"PATH", "/usr/bin:/bin"},
        {"SATVIEW_TILE_SERVER_HOST", server_.HostPort()},
    };
    return RunProgram(args, WithFastClock(env), dir_.Path());
  }

  TempDir dir_;
  TileServerProcess server_{SATVIEW_TILESERVER, {"--log"}};
  int seen_ = 0;
};

// Every pixel of the picture sampled through the projection in one piece,
// in this process, and the fill's last progress.
std::vector<uint32_t> SampledInOnePiece(const TFillPlan& plan, TResampling resampling, TFillProgress& last) {
  TProjectedPicture picture;
  picture.Width = plan.Size.Width;
  picture.Height = plan.Size.Height;
  picture.Geo = GeoReferenceOf(plan.Mapping);
  picture.Level = plan.Level;
  picture.Resampling = resampling;
  TFillContext context;
  context.Pause = [](unsigned) {};
  context.Observer = [&](const TFillProgress& p) { last = p; };
  std::vector<uint32_t> pixels;
  FillProjectedInBands(picture, picture.Height, context, [&](const TBitmap& band, int32_t) {
    for (int y = 0; y < band.Height(); ++y)
      pixels.insert(pixels.end(), band.ScanLine(y), band.ScanLine(y) + band.Width());
  });
  return pixels;
}

// The one-piece PNG with its world file, a banded PNG with its world file and
// banded GeoTIFFs: each holds exactly what sampling through the projection
// gives in one piece in this process from the same server (nearest, or the
// kernel asked for), a banded plain PNG exactly what the painter draws, each
// export asks for each tile once, and GDAL finds them where the mapping put
// them.
TEST_F(BandedExport, FilesArePlacedByTheirMappingAndBandsChangeNothing) {
  struct TRow {
    const char* Name;
    TGeoRect Area;
    int Width, Height;
    int BandRows;
  };
  const TRow rows[] = {
      {"paris", {2.2, 48.75, 2.45, 48.95}, 800, 700, 7},
      {"across the equator", {-30, -40, 60, 50}, 900, 900, 13},
      // Level 0: tiles drawn larger than they are, each spanning many bands.
      {"enlarged tiles", {2.29425, 48.8578, 2.29475, 48.8582}, 521, 473, 5},
      // Wider than the render allowed before: a strip of some 80 tile columns.
      {"a strip 20001 pixels wide", {0, 0.0005, 1.7168, 0.0015}, 20001, 20001, 3},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TFillPlan plan = PlanFill(row.Width, row.Height, row.Area);
    const int width = plan.Size.Width;
    const int height = plan.Size.Height;

    // What the painter draws, in one piece, without the pauses.
    TSettings settings;
    settings.TileServerHost = server_.HostPort();
    satview::InstallRun(settings);
    TBitmap painted;
    painted.SetWidth(row.Width);
    painted.SetHeight(row.Height);
    TFillContext context;
    context.Pause = [](unsigned) {};
    TFillProgress last;
    context.Observer = [&](const TFillProgress& p) { last = p; };
    ShowGeoRect(painted, row.Area, context);
    ASSERT_EQ(painted.Width(), width);
    ASSERT_EQ(painted.Height(), height);
    ASSERT_EQ(last.Drawn, last.Total);
    ASSERT_GT(last.Total, 4);
    ASSERT_EQ(NewRequests(), last.Total);

    std::map<TResampling, std::vector<uint32_t>> sampled;
    std::map<TResampling, int> sampledTiles;
    for (const TResampling kernel : {TResampling::Nearest, TResampling::Bilinear}) {
      TFillProgress progress;
      sampled[kernel] = SampledInOnePiece(plan, kernel, progress);
      ASSERT_EQ(sampled[kernel].size(), static_cast<size_t>(width) * height);
      ASSERT_EQ(progress.Drawn, progress.Total);
      ASSERT_EQ(NewRequests(), progress.Total);
      sampledTiles[kernel] = progress.Total;
    }

    const std::string area = Number(row.Area.West) + "," + Number(row.Area.South) + "," +
                             Number(row.Area.East) + "," + Number(row.Area.North);
    const std::string size = std::to_string(row.Width) + "x" + std::to_string(row.Height);
    struct TExport {
      const char* Name;
      fs::path File;
      std::vector<std::string> Extra;
      bool Tiff;
      bool Placed = true;  // sampled through the projection, not painted
      TResampling Kernel = TResampling::Nearest;
    };
    const TExport exports[] = {
        {"one piece, png",
         dir_.Path() / "one.png",
         {"--world-file", "--band-rows", std::to_string(height)},
         false},
        {"bands, tiff", dir_.Path() / "bands.tif", {"--band-rows", std::to_string(row.BandRows)}, true},
        {"bands, png",
         dir_.Path() / "bands.png",
         {"--band-rows=" + std::to_string(row.BandRows), "--world-file"},
         false},
        {"bands, tiff, bilinear",
         dir_.Path() / "bilinear.TIFF",
         {"--band-rows", std::to_string(row.BandRows), "--resampling", "bilinear"},
         true,
         true,
         TResampling::Bilinear},
        {"bands, plain png",
         dir_.Path() / "plain.png",
         {"--band-rows", std::to_string(row.BandRows)},
         false,
         false},
    };
    for (const TExport& e : exports) {
      SCOPED_TRACE(e.Name);
      const int tiles = e.Placed ? sampledTiles[e.Kernel] : last.Total;
      const std::string line = "level " + std::to_string(plan.Level) + " (zoom " +
                               std::to_string(20 - plan.Level) + "), " + std::to_string(width) + "x" +
                               std::to_string(height) + " pixels, " + std::to_string(tiles) +
                               " tiles requested, " + std::to_string(tiles) + " drawn\n";
      const auto expected = [&](int x, int y) {
        return e.Placed ? sampled[e.Kernel][static_cast<size_t>(y) * width + x] : painted.Pixel(x, y);
      };
      std::vector<std::string> args{"--area", area, "--size", size, "--output", e.File.string()};
      args.insert(args.end(), e.Extra.begin(), e.Extra.end());
      const ProgramResult r = Render(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, line);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(NewRequests(), tiles);

      const TReadPicture picture = e.Tiff ? ReadTiff(e.File) : ReadPng(e.File);
      ASSERT_TRUE(picture.Ok) << picture.Error;
      ASSERT_EQ(picture.Width, width);
      ASSERT_EQ(picture.Height, height);
      size_t differing = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          if ((picture.Pixel(x, y) | 0xFF000000u) != expected(x, y)) ++differing;
      EXPECT_EQ(differing, 0u);
      // Every tile arrived: a placed file is opaque throughout, whatever the
      // bands; the plain PNG has no alpha at all.
      if (e.Placed) {
        EXPECT_EQ(std::count(picture.Alpha.begin(), picture.Alpha.end(), 255),
                  static_cast<std::ptrdiff_t>(picture.Pixels.size()));
      } else {
        EXPECT_TRUE(picture.Alpha.empty());
      }
      if (!e.Placed) continue;
      if (!e.Tiff) {
        EXPECT_TRUE(fs::exists(fs::path(e.File).replace_extension(".pgw")));
        EXPECT_TRUE(fs::exists(fs::path(e.File).replace_extension(".prj")));
      }

      // GDAL reads a GeoTIFF's coordinate system from the file; beside a PNG
      // it finds the world file but leaves the projection file to gdalsrsinfo.
      const TGdalInfo info = GdalInfo(e.File, dir_.Path());
      if (e.Tiff) {
        EXPECT_TRUE(info.Epsg4326) << info.Json;
        EXPECT_EQ(GdalEpsgOf(e.File, dir_.Path()), "EPSG:4326");
      } else {
        EXPECT_NE(info.Json.find(fs::path(e.File).replace_extension(".pgw").filename().string()),
                  std::string::npos);
        EXPECT_EQ(GdalEpsgOf(fs::path(e.File).replace_extension(".prj"), dir_.Path()), "EPSG:4326");
      }
      EXPECT_EQ(info.Width, width);
      EXPECT_EQ(info.Height, height);
      const TPictureMapping& m = plan.Mapping;
      const long double west = -static_cast<long double>(m.B) / m.A;
      const long double east = (width - static_cast<long double>(m.B)) / m.A;
      const long double north = -static_cast<long double>(m.E) / m.C;
      const long double south = (height - static_cast<long double>(m.E)) / m.C;
      const auto& gt = info.GeoTransform;
      EXPECT_EQ(gt[2], 0.0);
      EXPECT_EQ(gt[4], 0.0);
      EXPECT_NEAR(gt[0], west, 1e-9);
      EXPECT_NEAR(gt[3], north, 1e-9);
      EXPECT_NEAR(gt[0] + width * gt[1], east, 1e-9);
      EXPECT_NEAR(gt[3] + height * gt[5], south, 1e-9);
      EXPECT_NEAR(info.UpperLeft[0], west, 1e-7);
      EXPECT_NEAR(info.LowerRight[1], south, 1e-7);

      // The centres of chosen pixels, by longitude and latitude: the corners,
      // the middle, and pixels on both sides of a row and a column of band
      // edges.
      const int points[][2] = {{0, 0},
                               {width - 1, height - 1},
                               {width - 1, 0},
                               {0, height - 1},
                               {width / 2, height / 2},
                               {width / 3, row.BandRows * 3 - 1},
                               {width / 3, row.BandRows * 3},
                               {2 * width / 3, height - row.BandRows}};
      for (const auto& point : points) {
        const int x = point[0];
        const int y = point[1];
        SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
        const double lon = static_cast<double>((x + 0.5L - m.B) / m.A);
        const double lat = static_cast<double>((y + 0.5L - m.E) / m.C);
        EXPECT_EQ(GdalPixelAt(e.File, lon, lat, e.Tiff, dir_.Path()), Rgb(expected(x, y)));
      }
    }
  }
}

}  // namespace
}  // namespace satview::test
