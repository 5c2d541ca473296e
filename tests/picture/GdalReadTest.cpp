#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "picture/GeoReference.h"
#include "picture/PictureWriter.h"
#include "picture/WorldFile.h"
#include "render/TilePainter.h"
#include "tests/picture/GdalTools.h"
#include "tests/picture/TestPictures.h"
#include "tests/support/Processes.h"
#include "tiles/TileGeometry.h"

using namespace satview;

namespace {

namespace fs = std::filesystem;
using satview::test::FillPattern;
using satview::test::GdalEpsgOf;
using satview::test::GdalInfo;
using satview::test::GdalPixelAt;
using satview::test::kMappedPictures;
using satview::test::PatternPixel;
using satview::test::TempDir;
using satview::test::TGdalInfo;
using satview::test::TMappedPicture;

std::vector<int> Rgb(uint32_t pixel) {
  return {static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF),
          static_cast<int>(pixel & 0xFF)};
}

// The painter's edges of the picture, in degrees: where x = 0 and x = Width,
// y = 0 and y = Height fall under its mapping.
struct TEdges {
  long double West, East, North, South;
};

TEdges PainterEdges(const TMappedPicture& p) {
  const TPictureMapping m = p.Mapping();
  return {-static_cast<long double>(m.B) / m.A, (p.Width - static_cast<long double>(m.B)) / m.A,
          -static_cast<long double>(m.E) / m.C, (p.Height - static_cast<long double>(m.E)) / m.C};
}

// GDAL's corners are the painter's edges to 1e-9 degrees. gdalinfo rounds
// cornerCoordinates to 7 decimals but prints the geotransform they come from
// in full, so the exact check is on the geotransform.
void ExpectCorners(const TGdalInfo& info, const TMappedPicture& p) {
  const TEdges edges = PainterEdges(p);
  const auto& gt = info.GeoTransform;
  EXPECT_EQ(info.Width, p.Width);
  EXPECT_EQ(info.Height, p.Height);
  EXPECT_EQ(gt[2], 0.0);
  EXPECT_EQ(gt[4], 0.0);
  EXPECT_NEAR(gt[0], edges.West, 1e-9);
  EXPECT_NEAR(gt[3], edges.North, 1e-9);
  EXPECT_NEAR(gt[0] + p.Width * gt[1], edges.East, 1e-9);
  EXPECT_NEAR(gt[3] + p.Height * gt[5], edges.South, 1e-9);
  EXPECT_NEAR(info.UpperLeft[0], edges.West, 1e-7);
  EXPECT_NEAR(info.UpperLeft[1], edges.North, 1e-7);
  EXPECT_NEAR(info.LowerRight[0], edges.East, 1e-7);
  EXPECT_NEAR(info.LowerRight[1], edges.South, 1e-7);
}

// Points near opposite corners inside a few pixels: a placement off by half
// a pixel or more moves one of each pair into a neighbour.
void ExpectPixelsAt(const fs::path& file, const TMappedPicture& p, bool wgs84, const fs::path& scratch) {
  const TPictureMapping m = p.Mapping();
  const int pixels[][2] = {{0, 0}, {p.Width - 1, p.Height - 1}, {p.Width / 2, p.Height / 3}};
  for (const auto& [i, j] : pixels) {
    for (const double f : {0.1, 0.9}) {
      SCOPED_TRACE("pixel (" + std::to_string(i) + ", " + std::to_string(j) + ") + " + std::to_string(f));
      // The inverse of the painter's x = A * lon + B, y = C * lat + E.
      const double lon = static_cast<double>((i + f - static_cast<long double>(m.B)) / m.A);
      const double lat = static_cast<double>((j + f - static_cast<long double>(m.E)) / m.C);
      EXPECT_EQ(GdalPixelAt(file, lon, lat, wgs84, scratch), Rgb(PatternPixel(i, j)));
    }
  }
}

TEST(GdalReads, GeoTiff) {
  for (const TMappedPicture& p : kMappedPictures) {
    SCOPED_TRACE(p.Name);
    TempDir dir;
    const fs::path scratch = dir.Path() / "scratch";
    fs::create_directory(scratch);
    const fs::path file = dir.Path() / "picture.tif";
    TBitmap bitmap;
    FillPattern(bitmap, p.Width, p.Height);
    WritePicture(bitmap, file.string(), GeoReferenceOf(p.Mapping()));

    const TGdalInfo info = GdalInfo(file, scratch);
    SCOPED_TRACE(info.Json);
    EXPECT_TRUE(info.Epsg4326);
    EXPECT_EQ(info.Compression, "DEFLATE");
    EXPECT_EQ(info.AreaOrPoint, "Area");
    EXPECT_EQ(info.Bands, 3);
    ExpectCorners(info, p);
    ExpectPixelsAt(file, p, true, scratch);
  }
}

// GDAL finds the world file beside a PNG; it does not read a PNG's
// projection file, so gdalsrsinfo checks that one on its own.
TEST(GdalReads, PngWithWorldFile) {
  for (const TMappedPicture& p : kMappedPictures) {
    SCOPED_TRACE(p.Name);
    TempDir dir;
    const fs::path scratch = dir.Path() / "scratch";
    fs::create_directory(scratch);
    const fs::path file = dir.Path() / "picture.png";
    TBitmap bitmap;
    FillPattern(bitmap, p.Width, p.Height);
    WritePicture(bitmap, file.string(), GeoReferenceOf(p.Mapping()));

    const TGdalInfo info = GdalInfo(file, scratch);
    SCOPED_TRACE(info.Json);
    EXPECT_NE(info.Json.find("picture.pgw"), std::string::npos);
    EXPECT_EQ(info.Bands, 3);
    ExpectCorners(info, p);
    ExpectPixelsAt(file, p, false, scratch);
    EXPECT_EQ(GdalEpsgOf(ProjectionFilePath(file.string()), scratch), "EPSG:4326");
  }
}

// The painter's own placement, end to end: tiles drawn where TilePlacement
// puts them (each a flat colour, later tiles over earlier ones) are found by
// GDAL at the middle of each tile's part of the area.
TEST(GdalReads, TilesWhereThePainterDrewThem) {
  const struct {
    const char* name;
    TGeoRect area;
    int width, height, level;
  } rows[] = {
      {"West Africa, level 16", {-20, -15, 20, 30}, 315, 473, 16},
      {"Tour Eiffel, level 1", {2.29325, 48.8575, 2.29575, 48.8589}, 521, 389, 1},
      {"across 0 and 0, level 9", {-0.37, -0.21, 0.52, 0.13}, 89, 34, 9},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const fs::path scratch = dir.Path() / "scratch";
    fs::create_directory(scratch);
    const TPictureMapping m = PictureMapping(row.area, row.width, row.height);
    const TRect range = GeoRectToTileRange(row.area, row.level);
    TBitmap bitmap;
    bitmap.SetWidth(row.width);
    bitmap.SetHeight(row.height);
    struct TDrawn {
      TGeoRect part;
      uint32_t colour;
    };
    std::vector<TDrawn> drawn;
    for (int x = range.Left; x <= range.Right; ++x) {
      for (int y = range.Top; y <= range.Bottom; ++y) {
        const TGeoRect g = TileToGeoRect(x, y, row.level);
        const TTilePlacement place = TilePlacement(m, g, row.width, row.height);
        if (!place.Drawable) continue;
        const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(x * 40 + 7) << 16 |
                                static_cast<uint32_t>(y * 40 + 9) << 8 | 0x55;
        for (int py = place.Dst.Top; py < place.Dst.Bottom; ++py) {
          for (int px = place.Dst.Left; px < place.Dst.Right; ++px) bitmap.SetPixel(px, py, colour);
        }
        drawn.push_back({{std::max(g.West, row.area.West), std::max(g.South, row.area.South),
                          std::min(g.East, row.area.East), std::min(g.North, row.area.North)},
                         colour});
      }
    }
    ASSERT_GE(drawn.size(), 2u);
    const fs::path file = dir.Path() / "tiles.tif";
    WritePicture(bitmap, file.string(), GeoReferenceOf(m));
    for (const TDrawn& d : drawn) {
      const double lon = (d.part.West + d.part.East) / 2;
      const double lat = (d.part.South + d.part.North) / 2;
      SCOPED_TRACE(std::to_string(lon) + ", " + std::to_string(lat));
      EXPECT_EQ(GdalPixelAt(file, lon, lat, true, scratch), Rgb(d.colour));
    }
  }
}

}  // namespace
