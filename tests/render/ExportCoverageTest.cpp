// Exports that a GIS places say where there is imagery: a GeoTIFF and a PNG
// with a world file carry an alpha band, 0 where no tile arrived and where a
// PNG tile is transparent, and the attribution as their copyright text. The
// plain PNG stays as it was. Rendered by the real program from a folder of
// tiles, read back by libtiff, libpng and GDAL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/picture/GdalTools.h"
#include "tests/picture/PictureReaders.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPng.h"

namespace satview::test {
namespace {

namespace fs = std::filesystem;

constexpr int kZoom = 4;
constexpr uint32_t kBlue = 0x2050E0;
constexpr uint32_t kRed = 0xD02010;

// What the folder holds at zoom 4: no tile where (x + y) % 3 == 0, and
// tile 8/5 a red PNG whose west half is transparent; every other tile blue.
bool IsMissing(int x, int y) { return (x + y) % 3 == 0; }
bool IsHalfClear(int x, int y) { return x == 8 && y == 5; }

std::string HalfClearTile() {
  TTestPng png;
  png.Width = png.Height = 256;
  png.ColourType = 6;
  for (int j = 0; j < 256; ++j)
    for (int i = 0; i < 256; ++i)
      png.Samples.insert(png.Samples.end(), {kRed >> 16 & 0xFF, kRed >> 8 & 0xFF, kRed & 0xFF,
                                             static_cast<uint16_t>(i < 128 ? 0 : 255)});
  return EncodeTestPng(png);
}

// What a pixel centred at (lon, lat) shows: its colour and its alpha; nullopt
// for a centre too near a tile's or a half's edge to be told for sure.
struct TExpected {
  uint32_t Rgb;
  uint8_t Alpha;
};
std::optional<TExpected> ExpectedAt(double lon, double lat) {
  constexpr double kPi = 3.14159265358979323846;
  const double world = 256.0 * (1 << kZoom);
  const double gx = (lon + 180) / 360 * world;
  const double gy = world * (0.5 - std::atanh(std::sin(lat * kPi / 180)) / (2 * kPi));
  const double inX = std::fmod(gx, 128);
  const double inY = std::fmod(gy, 256);
  if (inX < 0.01 || inX > 127.99 || inY < 0.01 || inY > 255.99) return std::nullopt;
  const int x = static_cast<int>(gx / 256);
  const int y = static_cast<int>(gy / 256);
  if (IsMissing(x, y)) return TExpected{0xFFFFFF, 0};
  if (IsHalfClear(x, y)) return std::fmod(gx, 256) < 128 ? TExpected{0xFFFFFF, 0} : TExpected{kRed, 255};
  return TExpected{kBlue, 255};
}

class ExportCoverage : public ::testing::Test {
 protected:
  void SetUp() override {
    const int side = 1 << kZoom;
    for (int x = 0; x < side; ++x)
      for (int y = 0; y < side; ++y) {
        if (IsMissing(x, y)) continue;
        const fs::path file =
            dir_.Path() / "tiles" / std::to_string(kZoom) / std::to_string(x) / (std::to_string(y) + ".png");
        fs::create_directories(file.parent_path());
        WriteBytes(file, IsHalfClear(x, y) ? HalfClearTile() : SolidTestPng(256, kBlue));
      }
  }

  ProgramResult Render(const std::string& output, std::vector<std::string> extra,
                       const std::string& attribution = "", int zoom = kZoom) {
    std::vector<std::string> args{SATVIEW_EXECUTABLE,   "render",   "--area",   "-40,30,40,62", "--zoom",
                                  std::to_string(zoom), "--output", Out(output)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> env{
        {"HOME", (dir_.Path() / "home").string()},
        {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
        {"PATH", "/usr/bin:/bin"},
        {"SATVIEW_TILE_URL", "file://" + (dir_.Path() / "tiles").string() + "/{z}/{x}/{y}.png"},
        {"SATVIEW_TILE_PAUSE_MS", "0"},
    };
    if (!attribution.empty()) env["SATVIEW_ATTRIBUTION"] = attribution;
    return RunProgram(args, env, dir_.Path());
  }

  std::string Out(const std::string& name) const { return (dir_.Path() / name).string(); }

  TempDir dir_;
};

// Every pixel's alpha and colour against the folder, placed by the file's own
// georeference as GDAL reads it.
void ExpectCoverage(const TReadPicture& picture, const TGdalInfo& info) {
  ASSERT_TRUE(picture.Ok) << picture.Error;
  ASSERT_EQ(picture.Alpha.size(), picture.Pixels.size());
  int checked = 0, clear = 0, wrong = 0;
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x) {
      const double lon = info.GeoTransform[0] + (x + 0.5) * info.GeoTransform[1];
      const double lat = info.GeoTransform[3] + (y + 0.5) * info.GeoTransform[5];
      const std::optional<TExpected> expected = ExpectedAt(lon, lat);
      if (!expected) continue;
      ++checked;
      clear += expected->Alpha == 0;
      if ((picture.AlphaAt(x, y) != expected->Alpha || (picture.Pixel(x, y) & 0xFFFFFF) != expected->Rgb) &&
          ++wrong <= 3)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << picture.Pixel(x, y) << " alpha "
                      << std::dec << int(picture.AlphaAt(x, y)) << ", expected " << std::hex << expected->Rgb
                      << " alpha " << std::dec << int(expected->Alpha);
    }
  EXPECT_EQ(wrong, 0);
  // Both kinds of pixel are there in numbers.
  EXPECT_GT(clear, checked / 10);
  EXPECT_LT(clear, checked - checked / 10);
}

TEST_F(ExportCoverage, GeoTiffsAndWorldFilesSayWhereNoImageryIs) {
  const std::string attribution = "Imagery \xC2\xA9 2026 Example Survey";
  struct TRow {
    const char* Name;
    std::string File;
    std::vector<std::string> Extra;
    bool Tiff;
    std::string Attribution;
  };
  const TRow rows[] = {
      {"GeoTIFF", "out.tif", {}, true, ""},
      {"GeoTIFF, bilinear, credited", "credited.tif", {"--resampling", "bilinear"}, true, attribution},
      {"PNG with a world file", "out.png", {"--world-file"}, false, ""},
      {"PNG with a world file, credited in ASCII", "credited.png", {"--world-file"}, false, "(c) Example"},
      {"PNG with a world file, credited in UTF-8", "utf8.png", {"--world-file"}, false, attribution},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const ProgramResult r = Render(row.File, row.Extra, row.Attribution);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = Out(row.File);
    TTiffLayout layout;
    const TReadPicture picture = row.Tiff ? ReadTiff(file, &layout) : ReadPng(file);
    const TGdalInfo info = GdalInfo(file, dir_.Path());
    // A blend at an edge may take any alpha: only the nearest picture is
    // checked pixel by pixel.
    if (row.Extra.empty() || row.Extra[0] != "--resampling") {
      ExpectCoverage(picture, info);
    } else {
      ASSERT_TRUE(picture.Ok) << picture.Error;
      ASSERT_FALSE(picture.Alpha.empty());
    }
    EXPECT_EQ(info.Bands, 4);
    EXPECT_NE(info.Json.find("\"colorInterpretation\":\"Alpha\""), std::string::npos) << info.Json;
    EXPECT_NE(info.Json.find("\"ALPHA\""), std::string::npos) << "no alpha mask: " << info.Json;
    if (row.Tiff) {
      EXPECT_EQ(layout.SamplesPerPixel, 4);
      EXPECT_EQ(layout.ExtraSamples, std::vector<uint16_t>{2});  // EXTRASAMPLE_UNASSALPHA
      EXPECT_EQ(layout.Copyright, row.Attribution);
    }
    // GDAL's warp takes the alpha for what it is: what no tile covered stays
    // no data in Web Mercator, beside a tile that arrived. (GDAL reads a
    // PNG's world file but not its projection file, hence the source's system.)
    const fs::path warped = dir_.Path() / "warped.tif";
    fs::remove(warped);
    const ProgramResult warp = RunProgram({GDALWARP_EXECUTABLE, "-q", "-s_srs", "EPSG:4326", "-t_srs",
                                           "EPSG:3857", file.string(), warped.string()},
                                          {{"PATH", "/usr/bin:/bin"}}, dir_.Path());
    ASSERT_EQ(warp.status, 0) << warp.err;
    // The middles of tile 6/6 (none arrived) and 7/6 (blue), zoom 4.
    const double middleLat =
        std::atan(std::sinh(3.14159265358979323846 * (1 - 2 * 6.5 / 16))) * 180 / 3.14159265358979323846;
    EXPECT_EQ(GdalPixelAt(warped, -33.75, middleLat, true, dir_.Path(), {4}), std::vector<int>{0});
    EXPECT_EQ(GdalPixelAt(warped, -11.25, middleLat, true, dir_.Path(), {4}), std::vector<int>{255});

    const std::string key = row.Tiff ? "\"TIFFTAG_COPYRIGHT\":\"" : "\"Copyright\":\"";
    if (row.Attribution.empty()) {
      EXPECT_EQ(info.Json.find(row.Tiff ? "TIFFTAG_COPYRIGHT" : "Copyright"), std::string::npos) << info.Json;
    } else {
      EXPECT_NE(info.Json.find(key + row.Attribution + "\""), std::string::npos) << info.Json;
    }
  }
}

// The plain PNG keeps its white and its three channels, and says nothing of
// an attribution it was not given.
TEST_F(ExportCoverage, ThePlainPngStaysRgb) {
  for (const bool credited : {false, true}) {
    SCOPED_TRACE(credited ? "credited" : "not credited");
    const ProgramResult r = Render("plain.png", {}, credited ? "(c) Example" : "");
    ASSERT_EQ(r.status, 0) << r.err;
    const TReadPicture picture = ReadPng(Out("plain.png"));
    ASSERT_TRUE(picture.Ok) << picture.Error;
    EXPECT_TRUE(picture.Alpha.empty());
    const std::string bytes = ReadBytes(Out("plain.png"));
    if (credited) {
      EXPECT_NE(bytes.find(std::string("tEXtCopyright\0(c) Example", 25)), std::string::npos);
    } else {
      EXPECT_EQ(bytes.find("tEXt"), std::string::npos);
    }
  }
}

// A render in which not one tile arrived replaces no picture: an existing
// GeoTIFF and its neighbours stay as they were, a new name is written.
TEST_F(ExportCoverage, ARenderOfNoTileLeavesAnExistingFile) {
  WriteBytes(Out("kept.tif"), "the old picture");
  ProgramResult r = Render("kept.tif", {}, "", kZoom + 1);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no tile arrived, so '" + Out("kept.tif") + "' was left as it was."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadBytes(Out("kept.tif")), "the old picture");

  WriteBytes(Out("kept.png"), "the old picture");
  r = Render("kept.png", {"--world-file"}, "", kZoom + 1);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(ReadBytes(Out("kept.png")), "the old picture");
  EXPECT_FALSE(fs::exists(Out("kept.pgw")));

  r = Render("new.tif", {}, "", kZoom + 1);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err.find("left as it was"), std::string::npos) << r.err;
  const TReadPicture picture = ReadTiff(Out("new.tif"));
  ASSERT_TRUE(picture.Ok) << picture.Error;
  EXPECT_EQ(std::count(picture.Alpha.begin(), picture.Alpha.end(), 0),
            static_cast<long>(picture.Alpha.size()));

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.Path()))
    names.insert(entry.path().filename().string());
  // What the runs left: no world file, no temporary file (RunProgram keeps its captures here).
  names.erase("stdout");
  names.erase("stderr");
  EXPECT_EQ(names, (std::set<std::string>{"kept.png", "kept.tif", "new.tif", "tiles"}));
}

}  // namespace
}  // namespace satview::test
