// The local sources read real files and a real SQLite file: what arrives,
// why the rest is missing, and what the tile stack makes of them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fetch/stack/TileStack.h"
#include "local/LocalSources.h"
#include "local/SqliteReadBound.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestJpeg.h"
#include "tests/support/TestPng.h"

namespace satview::test {
namespace {

namespace fs = std::filesystem;

std::string Png() {
  TTestPng png;
  png.Width = 2;
  png.Height = 2;
  png.Samples = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  return EncodeTestPng(png);
}

std::string Jpeg() {
  return EncodeTestJpeg(8, 8, [](int i, int j) { return static_cast<uint32_t>(i * 30 << 16 | j * 30); });
}

TTileAnswer FetchOne(TTileSource& source, const TTileId& tile) {
  return source.Fetch(TTileRequest{tile, {}, {}});
}

// What a test expects of one tile: its bytes and kind, or the reason it is missing.
struct TExpected {
  const char* Name;
  TTileId Tile;
  std::string Body;       // when it arrives
  const char* MediaType;  // when it arrives
  std::string Reason;     // when it is missing
};

void Check(TTileSource& source, const TExpected& c) {
  SCOPED_TRACE(c.Name);
  const TTileAnswer answer = FetchOne(source, c.Tile);
  if (c.Reason.empty()) {
    EXPECT_TRUE(answer.Arrived);
    EXPECT_TRUE(answer.Complete);
    EXPECT_FALSE(answer.Failure.has_value());
    EXPECT_EQ(answer.MediaType, c.MediaType);
    EXPECT_TRUE(answer.Body == c.Body) << answer.Body.size() << " bytes";
  } else {
    EXPECT_FALSE(answer.Arrived);
    EXPECT_TRUE(answer.Body.empty());
    ASSERT_TRUE(answer.Failure.has_value());
    EXPECT_EQ(answer.Failure->Reason, c.Reason);
    EXPECT_EQ(answer.Failure->Party, TFailureParty::Local);
    EXPECT_EQ(answer.Failure->Status, -1);
  }
}

// Files are told by their bytes, not their names; only regular files are
// read (a link to one is followed), within the body limit, and every other
// case is a missing tile whose reason names the template's path.
TEST(TileFolderSource, ReadsRegularFilesAndSaysWhyOthersAreMissing) {
  TempDir dir;
  const fs::path root = dir.Path() / "my tiles";
  for (const char* x : {"0", "1", "2", "3"}) fs::create_directories(root / "2" / x);
  const std::string png = Png(), jpeg = Jpeg();
  const std::string big(1001, 'x');
  WriteBytes(root / "2/1/1.png", png);
  WriteBytes(root / "2/1/2.png", jpeg);  // a JPEG under a .png name
  fs::create_symlink(root / "2/1/1.png", root / "2/2/1.png");
  ASSERT_EQ(::mkfifo((root / "2/2/2.png").c_str(), 0600), 0);  // would block a plain open
  fs::create_directory(root / "2/3/1.png");
  WriteBytes(root / "2/3/2.png", "<html>not a tile</html>");
  WriteBytes(root / "2/3/3.png", png + big);  // over the limit below
  WriteBytes(root / "2/0/1.png", "");
  const std::string pattern = root.string() + "/{z}/{x}/{y}.png";
  TTileFolderSource source(
      ParseTileUrlTemplate("file://" + (dir.Path() / "my%20tiles").string() + "/{z}/{x}/{y}.png", {}), 1000);
  const TExpected cases[] = {
      {"a PNG file", TTileId::AtDepth(2, 1, 1), png, "image/png", ""},
      {"a JPEG file, whatever its name", TTileId::AtDepth(2, 1, 2), jpeg, "image/jpeg", ""},
      {"a link to a tile file", TTileId::AtDepth(2, 2, 1), png, "image/png", ""},
      {"no file", TTileId::AtDepth(2, 0, 0), "", "", "no file " + pattern},
      {"no folder", TTileId::AtDepth(3, 0, 0), "", "", "no file " + pattern},
      {"a FIFO", TTileId::AtDepth(2, 2, 2), "", "", "not a regular file: " + pattern},
      {"a folder", TTileId::AtDepth(2, 3, 1), "", "", "not a regular file: " + pattern},
      {"neither JPEG nor PNG", TTileId::AtDepth(2, 3, 2), "", "", "neither JPEG nor PNG: " + pattern},
      {"an empty file", TTileId::AtDepth(2, 0, 1), "", "", "neither JPEG nor PNG: " + pattern},
      {"over the body limit", TTileId::AtDepth(2, 3, 3), "", "", "tile larger than 1000 bytes in " + pattern},
  };
  for (const TExpected& c : cases) Check(source, c);

  // The system's refusal, where it can refuse (not for root).
  if (::geteuid() != 0) {
    WriteBytes(root / "2/0/2.png", png);
    fs::permissions(root / "2/0/2.png", fs::perms::none);
    Check(source, {"unreadable", TTileId::AtDepth(2, 0, 2), "", "",
                   "cannot read " + pattern + ": Permission denied"});
  }
}

// An MBTiles file with the given rows (zoom, column, row from the south, data).
struct TRow {
  int Z, X, Row;
  std::string Data;
};

void MakeMBTiles(const fs::path& file, const std::vector<TRow>& rows, const char* extra = "") {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE metadata (name TEXT, value TEXT);"
                         "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
                         "tile_data BLOB);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
  for (const TRow& row : rows) {
    sqlite3_bind_int(insert, 1, row.Z);
    sqlite3_bind_int(insert, 2, row.X);
    sqlite3_bind_int(insert, 3, row.Row);
    sqlite3_bind_blob(insert, 4, row.Data.data(), static_cast<int>(row.Data.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_exec(db, extra, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Rows are counted from the south: the tile (z, x, y) is row 2^z - 1 - y.
TEST(MBTilesSource, CountsRowsFromTheSouth) {
  TempDir dir;
  const fs::path file = dir.Path() / "t.mbtiles";
  const std::string png = Png(), jpeg = Jpeg();
  MakeMBTiles(
      file, {{2, 1, 2, png}, {2, 1, 0, jpeg}, {0, 0, 0, png + std::string(1000, 'x')}, {3, 5, 5, "GIF89a"}});
  TMBTilesSource source(file.string(), 1000);
  const std::string none = "no tile in " + file.string();
  const TExpected cases[] = {
      {"row 2 of 4 is y 1", TTileId::AtDepth(2, 1, 1), png, "image/png", ""},
      {"row 0 is the southern one", TTileId::AtDepth(2, 1, 3), jpeg, "image/jpeg", ""},
      {"y 2 is row 1, which is not there", TTileId::AtDepth(2, 1, 2), "", "", none},
      {"y 0 is row 3, which is not there", TTileId::AtDepth(2, 1, 0), "", "", none},
      {"over the body limit", TTileId::AtDepth(0, 0, 0), "", "",
       "tile larger than 1000 bytes in " + file.string()},
      {"neither JPEG nor PNG", TTileId::AtDepth(3, 5, 2), "", "", "neither JPEG nor PNG: " + file.string()},
      {"outside the level", TTileId::AtDepth(2, 4, 0), "", "", none},
  };
  for (const TExpected& c : cases) Check(source, c);
}

// A writer (a satview cache, GDAL) may hold the file meanwhile: reads go on
// during its transaction and see what it commits afterwards, and the file is
// never written by the reader.
TEST(MBTilesSource, ReadsWhileAnotherProgramWritesTheFile) {
  TempDir dir;
  const fs::path file = dir.Path() / "w.mbtiles";
  const std::string png = Png(), jpeg = Jpeg();
  MakeMBTiles(file, {{1, 0, 0, png}}, "PRAGMA journal_mode=WAL;");
  TMBTilesSource source(file.string(), 1 << 20);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO tiles VALUES (1, 1, 1, x'FFD8FF00');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  Check(source, {"during the write", TTileId::AtDepth(1, 0, 1), png, "image/png", ""});
  Check(source, {"not yet committed", TTileId::AtDepth(1, 1, 0), "", "", "no tile in " + file.string()});
  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  Check(source,
        {"committed", TTileId::AtDepth(1, 1, 0), std::string("\xFF\xD8\xFF\x00", 4), "image/jpeg", ""});
  sqlite3_close(writer);
}

// A "tiles" view that computes instead of looking a row up is cut off at the
// read bound, as a missing tile that says why; the clock is the test's, so
// the bound is reached after a few looks at it, not after seconds.
TEST(MBTilesSource, AReadThatRunsPastTheBoundIsAMissingTile) {
  TempDir dir;
  const fs::path file = dir.Path() / "slow.mbtiles";
  const std::string png = Png();
  MakeMBTiles(file, {{1, 0, 0, png}},
              "ALTER TABLE tiles RENAME TO stored;"
              "CREATE VIEW tiles AS SELECT zoom_level, tile_column, tile_row, tile_data FROM stored"
              " UNION ALL SELECT 0, 0, 0, (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c"
              " WHERE n < 20000000) SELECT CAST(max(n) AS BLOB) FROM c);");
  // Every look at the clock finds a second gone.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  const TReadBound bound{std::chrono::seconds(5), [now] { return *now += std::chrono::seconds(1); }};
  TMBTilesSource source(file.string(), 1 << 20, bound);
  const std::string slow =
      "cannot read " + file.string() + ": the read took longer than 5000 ms and was cut off";
  const TExpected cases[] = {
      {"the computed tile", TTileId::AtDepth(0, 0, 0), "", "", slow},
      {"a stored tile, after a cut-off read", TTileId::AtDepth(1, 0, 1), png, "image/png", ""},
      {"the computed tile again", TTileId::AtDepth(0, 0, 0), "", "", slow},
  };
  for (const TExpected& c : cases) Check(source, c);
}

// The bound the cache's reads run under too: only the reads it is asked to
// bound are cut off, each from its own start.
TEST(SqliteReadBound, CutsOffOnlyTheReadsItBounds) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const auto run = [db](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return -1;
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return rc;
  };
  const char* slow =
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 300000) SELECT max(n) FROM c";
  {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    TSqliteReadBound bound(db, {std::chrono::seconds(5), [now] { return *now += std::chrono::seconds(1); }});
    EXPECT_EQ(run(slow), SQLITE_ROW);
    EXPECT_FALSE(bound.Expired());
    {
      TBoundedRead read(bound);
      EXPECT_EQ(run(slow), SQLITE_INTERRUPT);
    }
    EXPECT_TRUE(bound.Expired());
    EXPECT_EQ(bound.Text(), "took longer than 5 s");
    {
      TBoundedRead read(bound);
      EXPECT_EQ(run("SELECT 1"), SQLITE_ROW);
    }
    EXPECT_FALSE(bound.Expired());
  }
  sqlite3_close(db);
}

// A file that cannot be an MBTiles source is refused when the source is
// made, naming it, and a missing one is not created.
TEST(MBTilesSource, RefusesWhatIsNoMBTilesFileNamingIt) {
  TempDir dir;
  const fs::path missing = dir.Path() / "missing.mbtiles";
  const fs::path text = dir.Path() / "notes.mbtiles";
  WriteBytes(text, std::string(2000, 'a'));
  const fs::path other = dir.Path() / "other.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t (a)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const struct {
    fs::path File;
    std::string Says;
  } cases[] = {
      {missing, "cannot open MBTiles file '" + missing.string() + "': No such file or directory"},
      {text, "cannot be read as one (file is not a database)"},
      {other, "cannot be read as one (no such table: tiles): it needs a \"tiles\" table or view"},
      {dir.Path(), "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File.string());
    try {
      TMBTilesSource source(c.File.string(), 1000);
      ADD_FAILURE() << "accepted";
    } catch (const ELocalSourceError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("'" + c.File.string() + "'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.Says), std::string::npos) << message;
    }
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ReadBytes(text), std::string(2000, 'a'));
}

std::optional<std::string> NoVariable(const std::string&) { return std::nullopt; }

// The tile stack reads a local source in the HTTP endpoint's place: without
// any proxy or tile server host (a proxy that is set is not asked), never
// through the cache, offline too, with PNG tiles accepted; with several
// connections (--fast) the prefetcher stands on it.
TEST(TileStack, LocalSourcesStandInForTheService) {
  TempDir dir;
  const fs::path folder = dir.Path() / "tiles";
  fs::create_directories(folder / "1" / "1");
  const std::string png = Png();
  WriteBytes(folder / "1/1/0.png", png);
  const fs::path file = dir.Path() / "t.mbtiles";
  MakeMBTiles(file, {{1, 1, 1, png}});
  const fs::path cache = dir.Path() / "cache";

  for (const std::string& url :
       {"file://" + folder.string() + "/{z}/{x}/{y}.png", "mbtiles://" + file.string()}) {
    for (const bool offline : {false, true}) {
      // --fast: 8 connections, the cache asked for.
      for (const bool fast : {false, true}) {
        SCOPED_TRACE(url + (offline ? " offline" : "") + (fast ? " fast" : ""));
        TSettings settings;
        settings.TileUrl = url;
        settings.ProxyServer = "127.0.0.1";  // nothing listens there
        settings.ProxyPort = FreeLoopbackPort();
        settings.Cache = cache.string();
        const TFillSettings fill = ResolveFillSettings(settings, {fast, offline}, NoVariable);
        EXPECT_EQ(fill.Connections, fast ? 8 : 1);
        EXPECT_TRUE(fill.CacheFolder.empty());
        EXPECT_NO_THROW(CacheSourceKeyOf(settings));
        EXPECT_NO_THROW(CheckLocalSource(settings));
        TTileStack stack(settings, fill);
        EXPECT_EQ(stack.Accept(), TMediaAccept::JpegOrPng);
        const std::vector<TTileId> tiles = {TTileId::AtDepth(1, 1, 0), TTileId::AtDepth(1, 0, 0)};
        stack.Source().Prepare(tiles, {});
        const TTileAnswer first = FetchOne(stack.Source(), tiles[0]);
        EXPECT_TRUE(first.Arrived);
        EXPECT_TRUE(first.Body == png);
        const TTileAnswer second = FetchOne(stack.Source(), tiles[1]);
        EXPECT_FALSE(second.Arrived);
        ASSERT_TRUE(second.Failure.has_value());
        EXPECT_EQ(second.Failure->Party, TFailureParty::Local);
        EXPECT_EQ(stack.MissingFromCache(), 0);
        EXPECT_EQ(stack.CacheTrouble(), "");
      }
    }
  }
  EXPECT_FALSE(fs::exists(cache));

  // An MBTiles file that cannot be used stops the stack before any fill.
  TSettings missing;
  missing.TileUrl = "mbtiles://" + (dir.Path() / "none.mbtiles").string();
  EXPECT_THROW(CheckLocalSource(missing), ELocalSourceError);
  EXPECT_THROW(TTileStack(missing, TFillSettings{}), ELocalSourceError);
  EXPECT_FALSE(fs::exists(dir.Path() / "none.mbtiles"));
}

}  // namespace
}  // namespace satview::test
