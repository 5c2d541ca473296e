#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "picture/GeoReference.h"
#include "picture/WorldFile.h"
#include "tests/picture/TestPictures.h"

using namespace satview;

namespace {

using satview::test::kMappedPictures;
using satview::test::TMappedPicture;

// Where the painter puts a longitude or latitude, in pixels, evaluated as
// it evaluates it.
long double PainterX(const TPictureMapping& m, long double lon) { return m.A * lon + m.B; }
long double PainterY(const TPictureMapping& m, long double lat) { return m.C * lat + m.E; }

// The corners are the painter's pixel edges: the painter maps West to x = 0
// and West + Width pixel widths to x = Width, and the same for rows, to far
// better than the 1e-9 degrees GIS readers are held to.
TEST(GeoReference, CornersAreThePaintersPixelEdges) {
  for (const TMappedPicture& p : kMappedPictures) {
    SCOPED_TRACE(p.Name);
    const TPictureMapping m = p.Mapping();
    const TGeoReference geo = GeoReferenceOf(m);
    const long double east =
        static_cast<long double>(geo.West) + p.Width * static_cast<long double>(geo.PixelWidth);
    const long double south =
        static_cast<long double>(geo.North) + p.Height * static_cast<long double>(geo.PixelHeight);
    // One pixel is 1 / A degrees wide: pixel offsets convert to degrees so.
    EXPECT_LT(std::fabs(PainterX(m, geo.West) / m.A), 1e-12L);
    EXPECT_LT(std::fabs((PainterX(m, east) - p.Width) / m.A), 1e-12L);
    EXPECT_LT(std::fabs(PainterY(m, geo.North) / m.C), 1e-12L);
    EXPECT_LT(std::fabs((PainterY(m, south) - p.Height) / m.C), 1e-12L);
    EXPECT_GT(geo.PixelWidth, 0);
    EXPECT_LT(geo.PixelHeight, 0);
    // ... and they are where the area asked the picture to be.
    EXPECT_NEAR(geo.West, p.Area.West, 1e-9);
    EXPECT_NEAR(static_cast<double>(east), p.Area.East, 1e-9);
    EXPECT_NEAR(geo.North, p.Area.North, 1e-9);
    EXPECT_NEAR(static_cast<double>(south), p.Area.South, 1e-9);
  }
}

TEST(GeoReference, MappingWithoutScaleIsAnError) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    TPictureMapping m;
  } rows[] = {
      {"A = 0", {0, 1, -1, 1}},   {"C = 0", {1, 1, 0, 1}},          {"A infinite", {inf, 1, -1, 1}},
      {"B NaN", {1, nan, -1, 1}}, {"E infinite", {1, 1, -1, -inf}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(GeoReferenceOf(row.m), Exception);
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Six lines; the numbers read back to the very same doubles, and the last two
// are the centre of the top-left pixel, half a pixel in from the corner.
TEST(WorldFile, SixLinesThatReadBackExactly) {
  for (const TMappedPicture& p : kMappedPictures) {
    SCOPED_TRACE(p.Name);
    const TGeoReference geo = GeoReferenceOf(p.Mapping());
    const std::vector<std::string> lines = Lines(WorldFileText(geo));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(std::strtod(lines[0].c_str(), nullptr), geo.PixelWidth);
    EXPECT_EQ(lines[1], "0");
    EXPECT_EQ(lines[2], "0");
    EXPECT_EQ(std::strtod(lines[3].c_str(), nullptr), geo.PixelHeight);
    const double x = std::strtod(lines[4].c_str(), nullptr);
    const double y = std::strtod(lines[5].c_str(), nullptr);
    EXPECT_NEAR((x - geo.West) / geo.PixelWidth, 0.5, 1e-6);
    EXPECT_NEAR((y - geo.North) / geo.PixelHeight, 0.5, 1e-6);
    const TPictureMapping m = p.Mapping();
    EXPECT_LT(std::fabs((PainterX(m, x) - 0.5L) / m.A), 1e-12L);
    EXPECT_LT(std::fabs((PainterY(m, y) - 0.5L) / m.C), 1e-12L);
  }
}

TEST(WorldFile, NamesBesideThePicture) {
  const struct {
    const char* picture;
    const char* world;
    const char* projection;
  } rows[] = {
      {"out/x.png", "out/x.pgw", "out/x.prj"},
      {"x.PNG", "x.PGW", "x.PRJ"},
      {"x.tif", "x.tfw", "x.prj"},
      {"x.tiff", "x.tfw", "x.prj"},
      {"/a.b/x.y.png", "/a.b/x.y.pgw", "/a.b/x.y.prj"},
      {"x", "x.wld", "x.prj"},
      {"a.d/x", "a.d/x.wld", "a.d/x.prj"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.picture);
    EXPECT_EQ(WorldFilePath(row.picture), row.world);
    EXPECT_EQ(ProjectionFilePath(row.picture), row.projection);
  }
}

}  // namespace
