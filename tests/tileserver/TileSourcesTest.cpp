// The tile server's other sources, fed with fixtures cut by GDAL's own
// programs at test time: the same tiles from an MBTiles file and from XYZ and
// TMS folders, a projected GeoTIFF warped on demand and compared with
// gdalwarp, and every kind of bad input refused before the server listens.
#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/GdalFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/tileserver/TileServerTestSupport.h"
#include "tiles/TileAddress.h"
#include "tools/tileserver/FolderSource.h"
#include "tools/tileserver/PooledMbtilesSource.h"
#include "tools/tileserver/RasterSource.h"
#include "tools/tileserver/RgbJpeg.h"
#include "tools/tileserver/RgbPng.h"
#include "tools/tileserver/ServerOptions.h"

using namespace satview;

namespace {

using namespace tileserver;
using namespace tileserver_test;
namespace fs = std::filesystem;

// Half the side of the Web Mercator square in metres: pi times the sphere's radius of 6378137.
constexpr double kHalfWorld = 20037508.342789244;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using satview::test::PackTmsFolder;
using satview::test::RunTool;
constexpr auto Number = satview::test::ExactNumber;

// One tile of the cut. Path points at the copy in the XYZ folder, whose file name carries the same
// Y.
struct TTileFile {
  int Z, X, Y;  // Y from the north
  fs::path Path;
};

// Europe cut from the world picture (-10..30 E, 35..60 N, as whole pixels of
// the 2048 x 1024 picture), and what GDAL's programs make of it.
class TFixtures {
 public:
  // The order matters: the projected rasters and the tile folder are made from Geographic, the
  // grey raster from Projected, and the XYZ folder and the MBTiles file from the TMS folder.
  TFixtures() {
    const fs::path& d = dir_.Path();
    Geographic = d / "europe-4326.tif";
    satview::test::CutEuropeFromTheWorldPicture(Geographic, d);
    Projected = d / "europe-3035.tif";
    RunTool({"/usr/bin/gdalwarp", "-q", "-t_srs", "EPSG:3035", "-r", "bilinear", Geographic.string(),
             Projected.string()},
            d);
    // The same with an alpha band (transparent outside the cut), and in grey.
    ProjectedAlpha = d / "europe-3035-rgba.tif";
    RunTool({"/usr/bin/gdalwarp", "-q", "-t_srs", "EPSG:3035", "-r", "bilinear", "-dstalpha",
             Geographic.string(), ProjectedAlpha.string()},
            d);
    ProjectedGrey = d / "europe-3035-grey.tif";
    // Taking band 2 alone gives a raster with a single band, on the same grid as Projected.
    RunTool({"/usr/bin/gdal_translate", "-q", "-b", "2", Projected.string(), ProjectedGrey.string()}, d);
    Tms = d / "tms";
    // Without an option for XYZ numbering gdal2tiles counts rows from the south, which makes this
    // a TMS folder. Only zooms 2 to 5 are cut, and tests rely on other zooms having no tile.
    RunTool({"/usr/bin/gdal2tiles.py", "-q", "-z", "2-5", "-w", "none", "--processes=1", Geographic.string(),
             Tms.string()},
            d);
    // The same tiles as an XYZ folder and in an MBTiles file.
    Xyz = d / "xyz";
    Mbtiles = d / "europe.mbtiles";
    PackTmsFolder(Tms, Mbtiles);
    for (const auto& entry : fs::recursive_directory_iterator(Tms)) {
      // Directories and the other files gdal2tiles writes must be skipped, because std::stoi would
      // throw on their names.
      if (entry.path().extension() != ".png") continue;
      // The path reads zoom/column/row.png, so the row is the file's stem and the column and zoom
      // are the two folders above it.
      const int row = std::stoi(entry.path().stem().string());
      const int x = std::stoi(entry.path().parent_path().filename().string());
      const int z = std::stoi(entry.path().parent_path().parent_path().filename().string());
      // Turns a row counted from the south into one from the north. Zoom 5 has 32 rows, so row 20
      // becomes 31 - 20 = 11.
      const int y = (1 << z) - 1 - row;
      const fs::path xyz = Xyz / std::to_string(z) / std::to_string(x) / (std::to_string(y) + ".png");
      fs::create_directories(xyz.parent_path());
      fs::copy_file(entry.path(), xyz);
      Tiles.push_back({z, x, y, xyz});
    }
    // Directory iteration has no fixed order. Sorting makes front() a tile of the lowest zoom and
    // back() one of the highest, on which the tests below rely.
    std::sort(Tiles.begin(), Tiles.end(), [](const TTileFile& a, const TTileFile& b) {
      return std::tie(a.Z, a.X, a.Y) < std::tie(b.Z, b.X, b.Y);
    });
  }

  const fs::path& Dir() const { return dir_.Path(); }

  fs::path Geographic, Projected, ProjectedAlpha, ProjectedGrey, Tms, Xyz, Mbtiles;
  std::vector<TTileFile> Tiles;

 private:
  satview::test::TempDir dir_;
};

// Built by the first test that asks and shared by the rest, since running the GDAL programs is
// slow. Tests add files of their own to Dir(), so their names must not clash with those of the
// fixtures.
const TFixtures& Fixtures() {
  static const TFixtures fixtures;
  return fixtures;
}

std::string ZxyPath(int z, int x, int y, const char* ext) {
  return "/tiles/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ext;
}

// Wraps a source for TServerUnderTest. With cacheTiles at 0 every request reaches the source.
std::unique_ptr<TTileService> Service(std::unique_ptr<TServedSource> source, size_t cacheTiles = 64) {
  return std::make_unique<TTileService>(std::move(source), 85, cacheTiles);
}

// The MBTiles file and the XYZ and TMS folders hold the same tiles, so the
// three servers answer every target with the same bytes: the stored PNG as it
// is, the same JPEG made from it, and 404 where the cut has no tile.
TEST(TileSources, MbtilesAndFoldersServeTheSameTiles) {
  const TFixtures& f = Fixtures();
  // Guards against an empty or tiny cut, with which the loops below would pass while checking next
  // to nothing.
  ASSERT_GT(f.Tiles.size(), 8u);
  // The folder source's second argument says how rows are counted: false for the XYZ folder, true
  // for the TMS folder with rows from the south.
  TServerUnderTest mbtiles(Service(std::make_unique<TPooledMbtilesSource>(f.Mbtiles.string())));
  TServerUnderTest xyz(Service(std::make_unique<TFolderSource>(f.Xyz.string(), false)));
  TServerUnderTest tms(Service(std::make_unique<TFolderSource>(f.Tms.string(), true)));
  std::vector<std::string> targets;
  // Each tile is asked for in three ways: as the stored PNG, as a JPEG made from it, and by its
  // key.
  for (const TTileFile& t : f.Tiles) {
    targets.push_back(ZxyPath(t.Z, t.X, t.Y, ".png"));
    targets.push_back(ZxyPath(t.Z, t.X, t.Y, ".jpg"));
    targets.push_back(TileKeyPath(TileKey(t.Z, t.X, t.Y)));
  }
  const TTileFile& first = f.Tiles.front();
  // Targets without a tile: the southernmost row of the lowest zoom, which Europe does not reach,
  // then zooms on both sides of the cut's 2 to 5.
  const std::string missing[] = {ZxyPath(first.Z, first.X, (1 << first.Z) - 1, ".png"),
                                 ZxyPath(6, 0, 0, ".jpg"), ZxyPath(0, 0, 0, ".png"),
                                 ZxyPath(21, 0, 0, ".png")};
  targets.insert(targets.end(), std::begin(missing), std::end(missing));
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const TFetched a = FetchPath(mbtiles.Port(), target);
    const TFetched b = FetchPath(xyz.Port(), target);
    const TFetched c = FetchPath(tms.Port(), target);
    const bool wanted = std::find(std::begin(missing), std::end(missing), target) == std::end(missing);
    EXPECT_EQ(a.Status, wanted ? 200 : 404);
    EXPECT_EQ(b.Status, a.Status);
    EXPECT_EQ(c.Status, a.Status);
    EXPECT_EQ(b.ContentType, a.ContentType);
    EXPECT_EQ(c.ContentType, a.ContentType);
    // Compared inside EXPECT_TRUE, so a mismatch does not print whole binary bodies.
    EXPECT_TRUE(a.Body == b.Body && b.Body == c.Body);
  }
  // The stored file itself, unchanged, and a JPEG of its pixels.
  for (const TTileFile& t : {f.Tiles.front(), f.Tiles.back()}) {
    const std::string stored = ReadFile(t.Path);
    EXPECT_EQ(FetchPath(mbtiles.Port(), ZxyPath(t.Z, t.X, t.Y, ".png")).Body, stored);
    const TRgbImage fromJpeg = DecodeJpegToRgb(FetchPath(tms.Port(), ZxyPath(t.Z, t.X, t.Y, ".jpg")).Body);
    // JPEG has no transparency, so the PNG's transparent pixels are laid on white before the two
    // are compared.
    const TRgbImage fromPng = DecodePngOnWhite(stored);
    ASSERT_EQ(fromJpeg.Width, 256);
    double error = 0;
    for (size_t i = 0; i < fromPng.Pixels.size(); ++i)
      error += std::abs(fromJpeg.Pixels[i] - fromPng.Pixels[i]);
    // JPEG loses detail, so the pixels cannot be equal; the mean difference per colour value must
    // stay below 4 of 255.
    EXPECT_LT(error / fromPng.Pixels.size(), 4.0);
  }
}

// An MBTiles file written by GDAL's own driver is served as well.
TEST(TileSources, ServesAnMbtilesFileGdalWrote) {
  const TFixtures& f = Fixtures();
  const fs::path file = f.Dir() / "gdal.mbtiles";
  RunTool({"/usr/bin/gdal_translate", "-q", "-of", "MBTiles", f.Geographic.string(), file.string()}, f.Dir());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* row = nullptr;
  // Whichever tile comes first will do, because its address and bytes are read from the same row.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles LIMIT 1",
                               -1, &row, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
  const int z = sqlite3_column_int(row, 0);
  const int x = sqlite3_column_int(row, 1);
  // MBTiles counts tile_row from the south, while the server's paths count from the north.
  const int y = (1 << z) - 1 - sqlite3_column_int(row, 2);
  // The blob belongs to the statement and is gone once that is finalized, so its bytes are copied
  // first.
  const std::string stored(static_cast<const char*>(sqlite3_column_blob(row, 3)),
                           static_cast<size_t>(sqlite3_column_bytes(row, 3)));
  sqlite3_finalize(row);
  sqlite3_close(db);

  TServerUnderTest server(Service(std::make_unique<TPooledMbtilesSource>(file.string())));
  // GDAL chooses the stored format. The matching extension must return the stored bytes, and the
  // other one makes the server convert the tile.
  const bool png = SniffTileFormat(stored) == TTileFormat::Png;
  const TFetched same = FetchPath(server.Port(), ZxyPath(z, x, y, png ? ".png" : ".jpg"));
  EXPECT_EQ(same.Status, 200);
  EXPECT_EQ(same.Body, stored);
  const TFetched other = FetchPath(server.Port(), ZxyPath(z, x, y, png ? ".jpg" : ".png"));
  EXPECT_EQ(other.Status, 200);
  EXPECT_EQ(other.ContentType, png ? "image/jpeg" : "image/png");
  EXPECT_EQ(FetchPath(server.Port(), ZxyPath(z, x, y == 0 ? 1 : y - 1, ".png")).Status == 200 ||
                FetchPath(server.Port(), ZxyPath(z, x, y == 0 ? 1 : y - 1, ".png")).Status == 404,
            true);
  // Half the world further east, wrapped at the last column: at zoom 5, column 16 becomes (16 +
  // 16) % 32 = 0, far from Europe.
  EXPECT_EQ(FetchPath(server.Port(), ZxyPath(z, (x + (1 << z) / 2) % (1 << z), y, ".png")).Status, 404);
}

// The file is read while another connection writes it in WAL mode: reads go
// on during the write, and what it commits is served afterwards.
TEST(TileSources, MbtilesFileWrittenMeanwhile) {
  const TFixtures& f = Fixtures();
  const fs::path file = f.Dir() / "growing.mbtiles";
  const std::string first = ReadFile(f.Tiles.front().Path);
  const std::string last = ReadFile(f.Tiles.back().Path);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
  const auto exec = [&](const char* sql) { return sqlite3_exec(writer, sql, nullptr, nullptr, nullptr); };
  // Stores the row just as given, counted from the south, and returns the result of the step,
  // which is SQLITE_DONE on success.
  const auto insert = [&](int z, int x, int row, const std::string& data) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(writer, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &statement, nullptr);
    sqlite3_bind_int(statement, 1, z);
    sqlite3_bind_int(statement, 2, x);
    sqlite3_bind_int(statement, 3, row);
    sqlite3_bind_blob(statement, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return rc;
  };
  // In WAL mode readers keep seeing the last committed state while a writer has a transaction
  // open; the checks between BEGIN and COMMIT depend on it.
  ASSERT_EQ(exec("PRAGMA journal_mode=WAL"), SQLITE_OK);
  ASSERT_EQ(
      exec("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)"),
      SQLITE_OK);
  ASSERT_EQ(insert(1, 0, 1, first), SQLITE_DONE);  // row 1 from the south: the north-west tile

  TServerUnderTest server(Service(std::make_unique<TPooledMbtilesSource>(file.string())));
  EXPECT_EQ(FetchPath(server.Port(), "/tiles/1/0/0.png").Body, first);
  // IMMEDIATE takes the write lock now rather than at the first INSERT.
  ASSERT_EQ(exec("BEGIN IMMEDIATE"), SQLITE_OK);
  // Zoom 1 has two rows, so row 0 from the south is y = 1 from the north: the tile asked for as
  // /tiles/1/1/1.png.
  ASSERT_EQ(insert(1, 1, 0, last), SQLITE_DONE);
  EXPECT_EQ(FetchPath(server.Port(), "/tiles/1/0/0.png").Body, first);
  // The row is written but not committed, so the server's own connection must not see it yet.
  EXPECT_EQ(FetchPath(server.Port(), "/tiles/1/1/1.png").Status, 404);
  ASSERT_EQ(exec("COMMIT"), SQLITE_OK);
  // The same target answered 404 a moment ago, so this would fail if the server remembered missing
  // tiles.
  const TFetched added = FetchPath(server.Port(), "/tiles/1/1/1.png");
  EXPECT_EQ(added.Status, 200);
  EXPECT_EQ(added.Body, last);
  sqlite3_close(writer);
}

// A tile's bounds in Web Mercator metres: west, south, east, north.
std::array<double, 4> TileBounds(int z, int x, int y) {
  // The world is a square of 2^z tiles a side, with y growing southwards. For z = 1, x = 0, y = 0
  // the size is kHalfWorld, which gives west -kHalfWorld, south 0, east 0 and north kHalfWorld.
  const double size = 2 * kHalfWorld / (1 << z);
  return {-kHalfWorld + x * size, kHalfWorld - (y + 1) * size, -kHalfWorld + (x + 1) * size,
          kHalfWorld - y * size};
}

// gdalwarp's own tile: RGB and alpha, read back through a PNG.
struct TReference {
  // Three bytes a pixel here and one in Alpha, in the same pixel order, so pixel i is at i * 3 and
  // at i.
  TRgbImage Rgb;
  std::vector<uint8_t> Alpha;
};

TReference GdalwarpTile(const fs::path& raster, int z, int x, int y, const char* resampling,
                        const fs::path& dir) {
  const auto b = TileBounds(z, x, y);
  // The name holds the raster, the tile and the resampling, so references for different rows do
  // not overwrite each other.
  const std::string name = raster.stem().string() + "-" + std::to_string(z) + "-" + std::to_string(x) + "-" +
                           std::to_string(y) + "-" + resampling;
  const fs::path tif = dir / ("ref-" + name + ".tif");
  const fs::path rgba = dir / ("ref-" + name + ".png");
  // The bounds go to -te in the order TileBounds returns them: west, south, east, north. Together
  // with -ts they force gdalwarp onto exactly the server's pixel grid.
  RunTool({"/usr/bin/gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:3857", "-te", Number(b[0]), Number(b[1]),
           Number(b[2]), Number(b[3]), "-ts", "256", "256", "-r", resampling, "-dstalpha", raster.string(),
           tif.string()},
          dir);
  RunTool({"/usr/bin/gdal_translate", "-q", "-of", "PNG", tif.string(), rgba.string()}, dir);
  // The PNG is RGBA: decode it once on white (for the colours) and read the
  // alpha from the difference to a decode on black.
  const std::string data = ReadFile(rgba);
  TReference reference;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&image, data.data(), data.size());
  // Set after the header is read, because that call fills in the file's own format. Asking for
  // RGBA makes libpng convert a grey reference too, and PNG_IMAGE_SIZE below depends on this
  // choice.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  reference.Rgb = TRgbImage(256, 256);
  reference.Alpha.resize(256 * 256);
  for (size_t i = 0; i < 256 * 256; ++i) {
    // Splits each group of four bytes: the first three go to the colours, the fourth to the alpha.
    std::copy(&pixels[i * 4], &pixels[i * 4 + 3], &reference.Rgb.Pixels[i * 3]);
    reference.Alpha[i] = pixels[i * 4 + 3];
  }
  return reference;
}

// Peak signal-to-noise ratio in decibels; higher means closer. Only pixels that the reference
// covers fully count, because the half-transparent ones at the edge have no single right colour to
// compare with.
double Psnr(const TRgbImage& a, const TRgbImage& b, const std::vector<uint8_t>& alpha) {
  double squares = 0;
  size_t n = 0;
  for (size_t i = 0; i < alpha.size(); ++i) {
    if (alpha[i] != 255) continue;
    for (int k = 0; k < 3; ++k) {
      const double d = a.Pixels[i * 3 + k] - b.Pixels[i * 3 + k];
      squares += d * d;
      ++n;
    }
  }
  // With nothing to compare, 0 fails the caller's threshold instead of passing unnoticed.
  if (n == 0) return 0;
  if (squares == 0) return std::numeric_limits<double>::infinity();
  // The caller's limit of 40 dB corresponds to a mean squared error of 65025 / 10000, about 6.5,
  // or some 2.5 levels per colour value.
  return 10 * std::log10(255.0 * 255.0 / (squares / n));
}

// Tiles of a GeoTIFF in the European equal-area projection: where the raster
// covers them, the pixels of gdalwarp's warp of the same tile; outside it,
// white; tiles that miss it, 404.
TEST(TileSources, RasterTilesAgreeWithGdalwarp) {
  const TFixtures& f = Fixtures();
  struct Row {
    const char* Name;
    const fs::path& Raster;
    int Z, X, Y;
    // Resampling is gdalwarp's name for the method and Mode the server's; both must mean the same
    // one, or the comparison fails.
    const char* Resampling;
    TResampling Mode;
    bool Partial;
  } rows[] = {
      {"inside, bilinear", f.Projected, 6, 34, 22, "bilinear", TResampling::Bilinear, false},
      {"inside, nearest", f.Projected, 5, 16, 11, "near", TResampling::Nearest, false},
      {"inside, cubic", f.Projected, 7, 68, 44, "cubic", TResampling::Cubic, false},
      {"the western edge", f.Projected, 4, 7, 5, "bilinear", TResampling::Bilinear, true},
      {"the whole raster in the world tile", f.Projected, 0, 0, 0, "bilinear", TResampling::Bilinear, true},
      {"a raster with alpha, at its edge", f.ProjectedAlpha, 4, 7, 5, "bilinear", TResampling::Bilinear,
       true},
      {"a grey raster", f.ProjectedGrey, 6, 34, 22, "cubic", TResampling::Cubic, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TServerUnderTest server(Service(std::make_unique<TRasterSource>(row.Raster.string(), row.Mode)));
    const TFetched png = FetchPath(server.Port(), ZxyPath(row.Z, row.X, row.Y, ".png"));
    ASSERT_EQ(png.Status, 200);
    const TRgbImage ours = DecodePngOnWhite(png.Body);
    const TReference reference = GdalwarpTile(row.Raster, row.Z, row.X, row.Y, row.Resampling, f.Dir());
    const size_t covered = std::count(reference.Alpha.begin(), reference.Alpha.end(), 255);
    const size_t outside = std::count(reference.Alpha.begin(), reference.Alpha.end(), 0);
    // Checks the row itself: a tile meant to lie inside must have no uncovered pixel, and a
    // partial one must have some.
    EXPECT_EQ(outside > 0, row.Partial);
    // Keeps the ratio from resting on a handful of pixels.
    ASSERT_GT(covered, 1000u);
    const double psnr = Psnr(ours, reference.Rgb, reference.Alpha);
    std::printf("[ psnr     ] %s: %.1f dB over %zu pixels\n", row.Name, psnr, covered);
    EXPECT_GT(psnr, 40.0);
    size_t notWhite = 0;
    // Where the reference has alpha 0 the server must paint pure white; there is no tolerance
    // here, unlike for the covered pixels.
    for (size_t i = 0; i < reference.Alpha.size(); ++i)
      if (reference.Alpha[i] == 0)
        notWhite +=
            !(ours.Pixels[i * 3] == 255 && ours.Pixels[i * 3 + 1] == 255 && ours.Pixels[i * 3 + 2] == 255);
    EXPECT_EQ(notWhite, 0u);
    EXPECT_EQ(FetchPath(server.Port(), TileKeyPath(TileKey(row.Z, row.X, row.Y))).ContentType, "image/jpeg");
  }
  TServerUnderTest server(
      Service(std::make_unique<TRasterSource>(f.Projected.string(), TResampling::Bilinear)));
  // Includes the column of the inside tile 6/34/22, but at row 40, which is south of the equator:
  // zoom 6 has 64 rows and the equator lies at row 32.
  const std::string outside[] = {ZxyPath(5, 0, 16, ".png"), ZxyPath(6, 34, 40, ".jpg"),
                                 ZxyPath(20, 0, 0, ".png"), TileKeyPath("tqqq")};
  for (const std::string& target : outside) {
    SCOPED_TRACE(target);
    EXPECT_EQ(FetchPath(server.Port(), target).Status, 404);
  }
}

// Warps run in the server's threads at once, each on a dataset handle of its
// own: every answer is the one a lone client gets.
TEST(TileSources, RasterTilesAreTheSameUnderConcurrentRequests) {
  const TFixtures& f = Fixtures();
  auto source = std::make_unique<TRasterSource>(f.Projected.string(), TResampling::Bilinear);
  // The service takes ownership of the source, so this pointer is valid only while the server
  // lives; it is kept to read the handle count.
  TRasterSource* raster = source.get();
  // No cache: every request warps.
  TServerUnderTest server(Service(std::move(source), 0));
  std::vector<std::string> targets;
  for (int x = 32; x <= 36; ++x)
    for (int y = 20; y <= 23; ++y) targets.push_back(ZxyPath(6, x, y, ".png"));
  std::map<std::string, std::string> alone;
  // Filled by one client before the threads start, so their lookups find every key and insert
  // nothing.
  for (const std::string& target : targets) alone[target] = FetchPath(server.Port(), target).Body;
  std::vector<std::thread> clients;
  // Each client writes only its own element, and the results are read after the joins, so no lock
  // is needed.
  std::vector<int> wrong(8, 0);
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&, c] {
      for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < targets.size(); ++i) {
          // 7 and the 20 targets share no factor, so each client still visits every target once a
          // round, but from a different start: client 0 takes 0, 7, 14, 1 and client 3 takes 3,
          // 10, 17, 4. Different tiles are thus warped at the same time.
          const std::string& target = targets[(i * 7 + c) % targets.size()];
          const TFetched got = FetchPath(server.Port(), target);
          wrong[c] += got.Status != 200 || got.Body != alone[target];
        }
    });
  for (std::thread& client : clients) client.join();
  for (int c = 0; c < 8; ++c) EXPECT_EQ(wrong[c], 0) << "client " << c;
  std::printf("[ handles  ] %zu dataset handles for 8 clients on 4 server threads\n",
              raster->HandlesOpened());
  // Handles must be reused between requests: one for each server thread is enough, however many
  // clients and rounds there are.
  EXPECT_LE(raster->HandlesOpened(), 4u);
}

// Bad input is refused before the server listens: status 2 and a message
// that names the file.
TEST(TileSources, RefusesUnusableSourcesAtStart) {
  const TFixtures& f = Fixtures();
  const fs::path d = f.Dir();
  const fs::path text = d / "notes.txt";
  std::ofstream(text) << "not tiles\n";
  const fs::path emptyFolder = d / "empty";
  // Folders for a zoom and a column but no file in them, so the source has to look for tiles and
  // not just for folders.
  fs::create_directories(emptyFolder / "3" / "4");
  const fs::path noTable = d / "other.sqlite";
  const fs::path noTiles = d / "empty.mbtiles";
  // Both are valid SQLite files: one lacks the "tiles" table, the other has it without a row. They
  // must fail with different messages.
  for (const auto& [path, sql] : {std::pair{noTable, "CREATE TABLE t (a)"},
                                  std::pair{noTiles,
                                            "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, "
                                            "tile_row INTEGER, tile_data BLOB)"}}) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const fs::path plainPng = d / "plain.png";
  // A readable image without a position on the earth, to tell that case apart from a file GDAL
  // cannot read.
  std::ofstream(plainPng, std::ios::binary) << EncodeRgbAsPng(TRgbImage(16, 16));
  const fs::path missing = d / "missing";
  struct Row {
    std::string Flag;
    fs::path Path;
    const char* Says;
  } rows[] = {
      {"--mbtiles", missing, "cannot open MBTiles file"},
      {"--mbtiles", text, "cannot be read as one"},
      {"--mbtiles", noTable, "needs a \"tiles\" table"},
      {"--mbtiles", noTiles, "holds no tile"},
      {"--mbtiles", d, "not a regular file"},
      {"--tiles", missing, "cannot open tile folder"},
      {"--tiles", text, "is not a folder"},
      {"--tiles", emptyFolder, "holds no tile"},
      {"--raster", missing, "cannot read raster"},
      {"--raster", text, "cannot read raster"},
      {"--raster", plainPng, "has no georeferencing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Flag + " " + row.Path.string());
    const satview::test::ProgramResult r = satview::test::RunProgram(
        {SATVIEW_TILESERVER_EXE, "--listen", "127.0.0.1:0", row.Flag, row.Path.string()}, {}, d);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(row.Path.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.Says), std::string::npos) << r.err;
    // The word on standard output would mean that the server had got as far as listening before it
    // refused.
    EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

// The "scaled from LO..HI" range a scale note gives.
std::pair<double, double> ScaledRange(const std::string& note) {
  // For "scaled from 0..4080 (as --scale asks)" the text after the marker splits at the first ".."
  // into 0 and 4080; std::stod stops at the space. A single decimal point does not match the two
  // dots. Without the marker the result is 0, 0, which the caller's check that lo is below hi
  // rejects.
  const std::string marker = "scaled from ";
  const size_t at = note.find(marker);
  if (at == std::string::npos) return {0, 0};
  const std::string rest = note.substr(at + marker.size());
  const size_t dots = rest.find("..");
  return {std::stod(rest.substr(0, dots)), std::stod(rest.substr(dots + 2))};
}

// Rasters of 16-bit and float bands show the picture their values make, not
// values clipped to 0..255: scaled by --scale exactly, or by the raster's
// own range; and each band's scale is said.
TEST(TileSources, RasterBandsThatAreNot8BitAreScaled) {
  const TFixtures& f = Fixtures();
  const fs::path wide = f.Dir() / "europe-3035-uint16.tif";
  const fs::path real = f.Dir() / "europe-3035-float.tif";
  if (!fs::exists(wide)) {
    // Multiplies each value by 16, as 4080 = 255 * 16, so scaling back from 0..4080 must restore
    // the original bytes exactly: 100 becomes 1600 and then 100 again.
    RunTool({"/usr/bin/gdal_translate", "-q", "-ot", "UInt16", "-scale", "0", "255", "0", "4080",
             f.Projected.string(), wide.string()},
            f.Dir());
    // Divides each value by 255, so clipping instead of scaling would leave a nearly black
    // picture.
    RunTool({"/usr/bin/gdal_translate", "-q", "-ot", "Float32", "-scale", "0", "255", "0", "1",
             f.Projected.string(), real.string()},
            f.Dir());
  }
  const TTileId tile = TTileId::AtDepth(5, 16, 11);
  // Nearest resampling copies source values without blending them, so the three rasters can be
  // compared pixel by pixel.
  TRasterSource plain(f.Projected.string(), TResampling::Nearest);
  // An 8-bit raster needs no scaling and so has no notes; its tile is the baseline for the other
  // two.
  EXPECT_TRUE(plain.ScaleNotes().empty());
  const TRgbImage expected = plain.Fetch(tile)->Pixels;

  TRasterSource given(wide.string(), TResampling::Nearest, TValueScale{true, 0, 4080});
  ASSERT_EQ(given.ScaleNotes().size(), 3u);
  EXPECT_NE(given.ScaleNotes()[0].find("band 1 (UInt16) scaled from 0..4080 (as --scale asks) to 0..255"),
            std::string::npos)
      << given.ScaleNotes()[0];
  EXPECT_EQ(given.Fetch(tile)->Pixels.Pixels, expected.Pixels);

  // No scale is given, so the source picks a range for each band, and the test learns it from the
  // notes.
  TRasterSource own(real.string(), TResampling::Nearest);
  ASSERT_EQ(own.ScaleNotes().size(), 3u);
  size_t off = 0;
  const TRgbImage scaled = own.Fetch(tile)->Pixels;
  for (int band = 0; band < 3; ++band) {
    SCOPED_TRACE(own.ScaleNotes()[static_cast<size_t>(band)]);
    const auto [lo, hi] = ScaledRange(own.ScaleNotes()[static_cast<size_t>(band)]);
    ASSERT_LT(lo, hi);
    EXPECT_NE(own.ScaleNotes()[static_cast<size_t>(band)].find("(Float32)"), std::string::npos);
    for (size_t i = static_cast<size_t>(band); i < expected.Pixels.size(); i += 3) {
      // Recomputes the scaled value from the 8-bit original. With a range of 0..0.8, an original
      // of 102 is 0.4 in the float raster and must come out near 0.4 * 255 / 0.8 = 127.5; values
      // beyond the range clamp to 0 or 255.
      const double want = std::clamp((expected.Pixels[i] / 255.0 - lo) * 255.0 / (hi - lo), 0.0, 255.0);
      // Allows one level for rounding either way, and a little more for floating-point error.
      off += std::abs(scaled.Pixels[i] - want) > 1.01;
    }
  }
  EXPECT_EQ(off, 0u);
}

// A raster GDAL opens but cannot read all of answers 500 for what it cannot
// read, and says why; what lies outside it is still 404.
TEST(TileSources, AnUnreadableRasterIsA500NotA404) {
  const TFixtures& f = Fixtures();
  const fs::path cut = f.Dir() / "europe-3035-truncated.tif";
  fs::copy_file(f.Projected, cut, fs::copy_options::overwrite_existing);
  // Keeps the first half of the bytes, so that the file still opens while part of its pixel data
  // is gone.
  fs::resize_file(cut, fs::file_size(f.Projected) / 2);
  std::vector<std::string> problems;
  std::mutex problemsMutex;
  auto service = Service(std::make_unique<TRasterSource>(cut.string(), TResampling::Bilinear));
  // Set before the service moves into the server. The sink is called while the server answers,
  // hence the lock, and the list and mutex are declared ahead of the server so that they outlive
  // it.
  service->SetProblemSink([&](const std::string& line) {
    std::lock_guard lock(problemsMutex);
    problems.push_back(line);
  });
  TServerUnderTest server(std::move(service));
  // The world tile takes in the whole raster, so it runs into the missing part.
  EXPECT_EQ(FetchPath(server.Port(), ZxyPath(0, 0, 0, ".png")).Status, 500);
  EXPECT_EQ(FetchPath(server.Port(), ZxyPath(5, 0, 16, ".png")).Status, 404);
  std::lock_guard lock(problemsMutex);
  // Exactly one line: the 500 is reported, while the 404 for a tile outside the raster is no
  // problem worth a message.
  ASSERT_EQ(problems.size(), 1u);
  // rfind with position 0 tests the start of the line, which names the tile and the file; GDAL's
  // reason after it is left open.
  EXPECT_EQ(problems[0].rfind("tile 0/0/0: cannot read raster " + cut.string() + ": ", 0), 0u) << problems[0];
}

}  // namespace
