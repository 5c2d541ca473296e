// Stored tiles reach clients only as tiles: of the size the routes promise,
// resampled to it, or refused with a reason; and a read of an MBTiles file
// that takes too long is cut off, not waited for.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/tileserver/TileServerTestSupport.h"
#include "tools/tileserver/FolderSource.h"
#include "tools/tileserver/PooledMbtilesSource.h"
#include "tools/tileserver/RgbJpeg.h"
#include "tools/tileserver/RgbPng.h"
#include "tools/tileserver/TileFit.h"

namespace {

using namespace tileserver;
using namespace tileserver_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void PutBigEndian(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  PutBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

// A PNG whose header declares width x height and whose pixel data is a few
// bytes only: what a huge picture of one colour costs on disk, without the
// test having to make one.
std::string PngOfDeclaredSize(uint32_t width, uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  PutChunk(png, "IEND", "");
  return png;
}

// Left half red, right half blue: what survives resampling is easy to check.
TRgbImage Halves(int side) {
  TRgbImage image(side, side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      uint8_t* p = image.At(x, y);
      p[0] = x < side / 2 ? 200 : 0;
      p[2] = x < side / 2 ? 0 : 200;
    }
  return image;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each stored tile through both routes: served as it is only at 256 x 256,
// resampled up to 4096 a side, refused beyond or when broken; every
// conversion and refusal said once per answer.
TEST(StoredTiles, ServedOnlyAtTheTileSize) {
  satview::test::TempDir dir;
  const std::string exact = EncodeRgbAsPng(Halves(256));
  struct Row {
    const char* Name;
    std::string Bytes;
    const char* Ext;
    int Status;
    const char* Says;  // in the problem line; empty: no line
  } rows[] = {
      {"a 256 x 256 PNG", exact, ".png", 200, ""},
      {"a 512 x 512 PNG", EncodeRgbAsPng(Halves(512)), ".png", 200,
       "512 x 512 pixels; resampled to 256 x 256"},
      {"a 64 x 64 JPEG", EncodeRgbAsJpeg(Halves(64), 95), ".jpg", 200, "64 x 64 pixels; resampled"},
      {"a 4096 x 4096 PNG", EncodeRgbAsPng(Halves(4096)), ".png", 200, "4096 x 4096 pixels; resampled"},
      {"a 4097 x 16 JPEG", EncodeRgbAsJpeg(TRgbImage(4097, 16), 80), ".jpg", 500,
       "4097 x 16 pixels, more than 4096"},
      {"a 30000 x 30000 PNG", PngOfDeclaredSize(30000, 30000), ".png", 500,
       "30000 x 30000 pixels, more than 4096"},
      {"a broken 17-byte PNG",
       std::string("\x89PNG\r\n\x1a\n"
                   "broken!!!",
                   17),
       ".png", 500, "not a readable PNG"},
  };
  int x = 0;
  for (const Row& row : rows)
    WriteFile(dir.Path() / "3" / std::to_string(x++) / (std::string("1") + row.Ext), row.Bytes);

  std::vector<std::string> problems;
  std::mutex problemsMutex;
  auto service =
      std::make_unique<TTileService>(std::make_unique<TFolderSource>(dir.Path().string(), false), 85);
  service->SetProblemSink([&](const std::string& line) {
    std::lock_guard lock(problemsMutex);
    problems.push_back(line);
  });
  TServerUnderTest server(std::move(service));
  x = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const int column = x++;
    for (const char* ext : {".png", ".jpg"}) {
      SCOPED_TRACE(ext);
      {
        std::lock_guard lock(problemsMutex);
        problems.clear();
      }
      const TFetched got = FetchPath(server.Port(), "/tiles/3/" + std::to_string(column) + "/1" + ext);
      EXPECT_EQ(got.Status, row.Status);
      std::vector<std::string> said;
      {
        std::lock_guard lock(problemsMutex);
        said = problems;
      }
      if (row.Status == 200) {
        const TRgbImage tile =
            std::string(ext) == ".png" ? DecodePngOnWhite(got.Body) : DecodeJpegToRgb(got.Body);
        EXPECT_EQ(tile.Width, 256);
        EXPECT_EQ(tile.Height, 256);
        // The halves stay where they were.
        EXPECT_GT(tile.At(64, 128)[0], 150);
        EXPECT_LT(tile.At(64, 128)[2], 50);
        EXPECT_GT(tile.At(192, 128)[2], 150);
        if (std::string(row.Ext) == ext && !*row.Says) {
          EXPECT_EQ(got.Body, row.Bytes);  // as stored
        }
      } else {
        EXPECT_EQ(got.Body.find("30000"), std::string::npos) << "the reason stays in the log";
      }
      if (*row.Says) {
        // A converted tile is kept, so it is said once; a refused one at every ask.
        const bool first = std::string(ext) == ".png";
        if (row.Status != 200 || first || std::string(row.Ext) != ".png") {
          ASSERT_EQ(said.size(), 1u);
          EXPECT_NE(said[0].find(row.Says), std::string::npos) << said[0];
          EXPECT_EQ(said[0].rfind("tile 3/" + std::to_string(column) + "/1: ", 0), 0u) << said[0];
        }
      } else {
        EXPECT_TRUE(said.empty()) << said.front();
      }
    }
  }
}

// A source of 512-pixel tiles, told so, serves them as stored, and fits a
// tile of another size to 512.
TEST(StoredTiles, ASourceOf512PixelTilesIsServedAtItsSize) {
  satview::test::TempDir dir;
  const std::string exact = EncodeRgbAsPng(Halves(512));
  WriteFile(dir.Path() / "3" / "0" / "1.png", exact);
  WriteFile(dir.Path() / "3" / "1" / "1.png", EncodeRgbAsPng(Halves(256)));
  std::vector<std::string> problems;
  auto service =
      std::make_unique<TTileService>(std::make_unique<TFolderSource>(dir.Path().string(), false), 85,
                                     TTileService::kDefaultCacheTiles, TTileService::kDefaultCacheBytes, 512);
  service->SetProblemSink([&](const std::string& line) { problems.push_back(line); });
  TServerUnderTest server(std::move(service));
  const TFetched stored = FetchPath(server.Port(), "/tiles/3/0/1.png");
  EXPECT_EQ(stored.Status, 200);
  EXPECT_EQ(stored.Body, exact);
  const TFetched fitted = FetchPath(server.Port(), "/tiles/3/1/1.png");
  ASSERT_EQ(fitted.Status, 200);
  const TRgbImage tile = DecodePngOnWhite(fitted.Body);
  EXPECT_EQ(tile.Width, 512);
  EXPECT_EQ(tile.Height, 512);
  EXPECT_GT(tile.At(128, 256)[0], 150);
  EXPECT_GT(tile.At(384, 256)[2], 150);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("256 x 256 pixels; resampled to 512 x 512"), std::string::npos) << problems[0];
}

TEST(StoredTiles, ResamplingAveragesByArea) {
  // 4 x 4 to 2 x 2, and 3 x 3 to 2 x 2: every source pixel counts by the
  // share of the output pixel it covers.
  TRgbImage image(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) image.At(x, y)[0] = static_cast<uint8_t>(x * 60 + (y == 0 ? 3 : 0));
  const TRgbImage half = ResampleSquare(image, 2);
  ASSERT_EQ(half.Width, 2);
  EXPECT_EQ(half.At(0, 0)[0], 32);   // (0 + 60 + 3 + 63) / 4 = 31.5, rounded half up
  EXPECT_EQ(half.At(1, 0)[0], 152);  // (120 + 180 + 123 + 183) / 4 = 151.5
  EXPECT_EQ(half.At(0, 1)[0], 30);
  TRgbImage three(3, 3);
  for (int x = 0; x < 3; ++x) three.At(x, 0)[1] = static_cast<uint8_t>(x * 90);
  const TRgbImage two = ResampleSquare(three, 2);
  // The first output pixel covers one and a half source columns and rows:
  // (0 * 1 + 90 * 0.5) * 1 / 2.25 = 20.
  EXPECT_EQ(two.At(0, 0)[1], 20);
}

// An MBTiles file whose "tiles" view counts to 3e8 before giving its one row.
void WriteSlowMbtiles(const fs::path& file, const std::string& tile) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE stored (tile_data BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO stored VALUES (?)", -1, &insert, nullptr);
  sqlite3_bind_blob(insert, 1, tile.data(), static_cast<int>(tile.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
  sqlite3_finalize(insert);
  ASSERT_EQ(
      sqlite3_exec(db,
                   "CREATE VIEW tiles AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                   "WHERE n < 300000000) SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, tile_data "
                   "FROM stored, (SELECT max(n) AS m FROM c) WHERE m > 0",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
}

TEST(StoredTiles, ASlowMbtilesViewIsCutOffAt503) {
  satview::test::TempDir dir;
  const fs::path file = dir.Path() / "slow.mbtiles";
  WriteSlowMbtiles(file, EncodeRgbAsPng(Halves(256)));
  // The start is bounded too: the check for a tile runs out and says so.
  auto source = std::make_unique<TPooledMbtilesSource>(file.string(), 50ms);
  EXPECT_NE(source->Warning().find("took longer than 50 ms"), std::string::npos) << source->Warning();
  TPooledMbtilesSource* sourceSeen = source.get();
  std::vector<std::string> problems;
  std::mutex problemsMutex;
  auto service = std::make_unique<TTileService>(std::move(source), 85);
  service->SetProblemSink([&](const std::string& line) {
    std::lock_guard lock(problemsMutex);
    problems.push_back(line);
  });
  TServerUnderTest server(std::move(service));
  // As many at once as the server has threads: each is cut off on its own
  // connection to the file, none queued behind another.
  std::vector<std::future<TFetched>> asked;
  for (int i = 0; i < 4; ++i)
    asked.push_back(
        std::async(std::launch::async, [&] { return FetchPath(server.Port(), "/tiles/0/0/0.png"); }));
  for (auto& answer : asked) {
    const TFetched got = answer.get();
    EXPECT_EQ(got.Status, 503);
    EXPECT_NE(got.Body.find("took too long"), std::string::npos) << got.Body;
  }
  std::lock_guard lock(problemsMutex);
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_NE(problems[0].find("took longer than 50 ms and was cut off"), std::string::npos) << problems[0];
  EXPECT_GE(sourceSeen->ReadersOpened(), 1u);
}

// The program as a user runs it: the slow view neither holds back the start
// nor a tile beyond the bound given, and both are said on standard error.
TEST(StoredTiles, TheServerListensAndAnswers503OnASlowView) {
  satview::test::TempDir dir;
  const fs::path file = dir.Path() / "slow.mbtiles";
  WriteSlowMbtiles(file, EncodeRgbAsPng(Halves(256)));
  satview::test::TileServerProcess server(SATVIEW_TILESERVER_EXE,
                                          {"--mbtiles", file.string(), "--mbtiles-timeout-ms", "50"});
  EXPECT_EQ(FetchPath(server.Port(), "/tiles/0/0/0.png").Status, 503);
  const std::string said = server.SettledOutput();
  EXPECT_NE(said.find("looking for a tile took longer than 50 ms; serving it unchecked"), std::string::npos)
      << said;
  EXPECT_NE(said.find("tile 0/0/0: MBTiles file " + file.string() + ": the read took longer than 50 ms"),
            std::string::npos)
      << said;
}

TEST(StoredTiles, AnMbtilesTileWithinTheBoundIsServed) {
  satview::test::TempDir dir;
  const fs::path file = dir.Path() / "quick.mbtiles";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE tiles (zoom_level INT, tile_column INT, tile_row INT, tile_data BLOB)",
               nullptr, nullptr, nullptr);
  const std::string tile = EncodeRgbAsPng(Halves(256));
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (1, 1, 0, ?)", -1, &insert, nullptr);
  sqlite3_bind_blob(insert, 1, tile.data(), static_cast<int>(tile.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  auto source = std::make_unique<TPooledMbtilesSource>(file.string(), 10s);
  EXPECT_TRUE(source->Warning().empty());
  TServerUnderTest server(std::make_unique<TTileService>(std::move(source), 85));
  const TFetched got = FetchPath(server.Port(), "/tiles/1/1/1.png");
  EXPECT_EQ(got.Status, 200);
  EXPECT_EQ(got.Body, tile);
  EXPECT_EQ(FetchPath(server.Port(), "/tiles/1/0/1.png").Status, 404);
}

}  // namespace
