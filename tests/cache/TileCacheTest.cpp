/*
 * Checks a tile cache that keeps the tiles of one source in one SQLite file laid out as MBTiles.
 * Most tests store and fetch through TTileCache, then look at the same file from outside with a
 * plain SQLite connection, a byte snapshot or GDAL, so that a lookup does not count as a use and
 * disturb what is measured. The fixture gives each test its own temporary folder and a hand-driven
 * clock, so freshness and eviction order depend on numbers and not on real time. Closing a cache
 * matters in many tests: it writes pending last-use times and folds the journal into the main file
 * before the bytes are compared or copied.
 */
#include "cache/TileCache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "cache/CacheFiles.h"
#include "cache/Sqlite.h"
#include "tests/cache/CacheTestTiles.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestJpeg.h"
#include "tests/support/TestPng.h"

using namespace satview;

namespace {

namespace fs = std::filesystem;
using satview::test::ReadBytes;
using satview::test::WriteBytes;
using namespace std::chrono;
using satview::test::CacheTestTile;
using satview::test::CacheTestTileId;

// The source most tests use. The credentials test also needs it to equal its own sources with the
// user-info cut out, because it expects both to lead to the same file.
const std::string kSource = "https://tiles.example.com/{z}/{x}/{y}.jpg";
const int64_t kStart = 1797397200;  // Wed, 16 Dec 2026 05:00:00 GMT

// Every file under a folder with its bytes (what "left untouched" compares),
// but for the marks that keep a verdict of damage beside a file.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // Keyed by path in a sorted map, so two snapshots compare equal whatever order the folder is
  // listed in.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().string().ends_with("-damaged")) continue;
    // The link test comes first because is_regular_file follows links, and a link to a valid cache
    // would pass as a file. Reading a FIFO here would block with no writer at the other end, so
    // such entries get a fixed text instead.
    if (entry.is_symlink() || !entry.is_regular_file())
      files[entry.path().string()] = "(not a regular file)";
    else
      files[entry.path().string()] = ReadBytes(entry.path());
  }
  return files;
}

// A direct connection, to look at or build files the way other tools do.
class TRawDb {
 public:
  // Creates the file when it is absent, which lets the tests build databases of other tools from
  // nothing. The timeout makes statements wait up to five seconds for a lock held by a cache open
  // on the same file.
  explicit TRawDb(const fs::path& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before the result is checked: SQLite usually hands back a handle even when opening
    // fails, and it must be closed when the next line throws.
    db_.reset(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path.string());
    sqlite3_busy_timeout(db, 5000);
  }
  // Runs statements whose rows do not matter and turns a failure into an exception carrying the
  // SQL, so a broken test set-up is not mistaken for a result of the cache.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // Copied before the free below, since the text belongs to SQLite.
      const std::string message = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + " in " + sql);
    }
  }
  // The first column of every row, as text.
  std::vector<std::string> Column(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(db_.get())) + " in " + sql);
    // Finalises the statement on each way out, including an exception while the rows are
    // collected.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
    std::vector<std::string> out;
    while (sqlite3_step(raw) == SQLITE_ROW) {
      // SQLite converts numbers to text here, so count(*) can be compared with "1". A null pointer
      // stands for an SQL NULL and becomes the word NULL.
      const unsigned char* text = sqlite3_column_text(raw, 0);
      out.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    return out;
  }
  // Gives the first row, or "(no row)" when there is none, which keeps an absent metadata entry
  // apart from one that is there but empty.
  std::string Value(const std::string& sql) {
    const auto column = Column(sql);
    return column.empty() ? "(no row)" : column.front();
  }

 private:
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db_{nullptr, sqlite3_close_v2};
};

// Walks PATH in order and returns the first executable match, or an empty string when there is
// none. Without PATH it looks in /usr/bin and then /bin; empty entries are passed over.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Freshness counted from a fetch time and a max-age, with Expires left unset. FreshFor(kStart, 60)
// makes a tile that is fresh at kStart + 59 and stale at kStart + 60.
TFreshness FreshFor(int64_t fetchedAt, int64_t maxAge, std::string etag = {}, std::string lastModified = {}) {
  TFreshness f;
  f.FetchedAt = TCacheTime(seconds(fetchedAt));
  f.MaxAge = maxAge;
  f.ETag = std::move(etag);
  f.LastModified = std::move(lastModified);
  return f;
}

TCacheTime At(int64_t unixSeconds) { return TCacheTime(seconds(unixSeconds)); }

// Shared set-up. The caches made here call back into the fixture for the time, so none may outlive
// it; as locals of the test bodies they go first.
class TileCacheTest : public ::testing::Test {
 protected:
  // The folder is not created here: opening a cache for writing makes it, while tests that plant a
  // file by hand must create it first.
  fs::path Folder() const { return dir_.Path() / "cache"; }
  fs::path CacheFile(const std::string& source = kSource) const {
    return Folder() / TTileCache::CacheFileName(source);
  }
  // Each call makes a new cache object with its own connection to the same file. Open()->Put(...)
  // therefore closes the cache at the end of the statement, and a following Open()->Get(...) reads
  // what really reached the file.
  std::unique_ptr<TTileCache> Open(const std::string& source = kSource,
                                   uint64_t maxBytes = uint64_t{1} << 30) {
    return std::make_unique<TTileCache>(Folder(), source, maxBytes, [this] {
      return system_clock::time_point(milliseconds(now_ms_.load()));
    });
  }
  void Advance(int64_t ms) { now_ms_ += ms; }
  // The same clock that Open uses, for tests that build TTileCache themselves to pass special
  // opening options.
  TCacheClock Clock() {
    return [this] { return system_clock::time_point(milliseconds(now_ms_.load())); };
  }

  satview::test::TempDir dir_;
  // Milliseconds since the epoch, starting at kStart. Atomic because caches shared between threads
  // may read the time from any of them.
  std::atomic<int64_t> now_ms_{kStart * 1000};
};

// Stores tiles at the corners of the pyramid and checks both the answer of Get and the row in the
// file. TTileId counts rows from the north and MBTiles from the south, so the stored row is
// 2^depth - 1 - Y: at depth 12, Y 7 becomes 4095 - 7 = 4088.
TEST_F(TileCacheTest, FreshTileIsServedAndStoredSouthUp) {
  struct Case {
    const char* name;
    TTileId id;
    int64_t row;  // as MBTiles counts it, from the south
  };
  // The last column and row of depth 20, 1048575, where a wrong flip or too narrow an integer
  // would show.
  const int64_t last20 = (int64_t{1} << 20) - 1;
  const Case cases[] = {
      {"depth 0, the whole world", TTileId::AtDepth(0, 0, 0), 0},
      {"depth 1, north-west", TTileId::AtDepth(1, 0, 0), 1},
      {"depth 1, south-east", TTileId::AtDepth(1, 1, 1), 0},
      {"depth 12", TTileId::AtDepth(12, 5, 7), 4095 - 7},
      {"depth 20, north-west corner", TTileId::AtDepth(20, 0, 0), last20},
      {"depth 20, south-east corner",
       TTileId::AtDepth(20, static_cast<int32_t>(last20), static_cast<int32_t>(last20)), 0},
  };
  auto cache = Open();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = CacheTestTile(++index);
    cache->Put(c.id, bytes, FreshFor(kStart, 60, "\"v1\"", "Sun, 06 Nov 1994 08:49:37 GMT"));
    const auto got = cache->Get(c.id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Bytes, bytes);
    EXPECT_EQ(got->Freshness, FreshFor(kStart, 60, "\"v1\"", "Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_TRUE(got->Fresh(At(kStart + 59)));
    // The limit itself is already stale: an age of 60 seconds against a max-age of 60 no longer
    // counts as fresh.
    EXPECT_FALSE(got->Fresh(At(kStart + 60)));

    TRawDb raw(cache->Path());
    const std::string where = " WHERE zoom_level = " + std::to_string(c.id.Depth()) +
                              " AND tile_column = " + std::to_string(c.id.X) +
                              " AND tile_row = " + std::to_string(c.row);
    // The tile and its freshness live in two tables under the same key, so both must use the
    // flipped row or they would drift apart.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM tiles" + where), "1");
    EXPECT_EQ(raw.Value("SELECT count(*) FROM satview_tile_info" + where), "1");
  }
  // A neighbour of a stored tile, and tiles outside the pyramid, are misses.
  EXPECT_FALSE(cache->Get(TTileId::AtDepth(12, 6, 7)).has_value());
  // Depth 1 has only columns 0 and 1. Get answers a miss for ids outside the pyramid, whereas Put
  // throws for them.
  EXPECT_FALSE(cache->Get(TTileId::AtDepth(1, 2, 0)).has_value());
  EXPECT_FALSE(cache->Get(TTileId{-1, 0, 0}).has_value());
}

// A stale tile is still handed out, with the ETag and Last-Modified a conditional request needs.
// Each case overwrites the same tile, so freshness left over from the case before would show as
// well.
TEST_F(TileCacheTest, StaleTileKeepsItsValidatorsAcrossReopening) {
  const TTileId id = TTileId::AtDepth(3, 2, 5);
  const std::string bytes = CacheTestTile(7);
  struct Case {
    const char* name;
    TFreshness freshness;
  };
  // With neither max-age nor Expires a tile is stale from the moment it was fetched.
  TFreshness noInfo;
  noInfo.FetchedAt = At(kStart);
  noInfo.ETag = "\"abc\"";
  noInfo.LastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
  TFreshness expired = noInfo;
  expired.Expires = At(kStart - 1);
  // Fetched 120 seconds ago with 60 to live. It also takes a weak ETag and an empty Last-Modified
  // through the file unchanged.
  TFreshness maxAgeGone = FreshFor(kStart - 120, 60, "W/\"x\"", "");
  const Case cases[] = {
      {"no freshness information", noInfo},
      {"Expires passed", expired},
      {"max-age passed", maxAgeGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open()->Put(id, bytes, c.freshness);
    const auto got = Open()->Get(id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Bytes, bytes);
    EXPECT_FALSE(got->Fresh(At(kStart)));
    EXPECT_EQ(got->Freshness, c.freshness);
  }
}

// Refresh renews only the freshness of a stored tile and merges it with what is there: validators
// are replaced one by one when new ones come, while the lifetime is replaced as a whole.
TEST_F(TileCacheTest, RefreshAfterNotModifiedKeepsBytesAndMakesFresh) {
  const TTileId id = TTileId::AtDepth(5, 3, 9);
  const std::string bytes = CacheTestTile(3);
  auto cache = Open();
  cache->Put(id, bytes, FreshFor(kStart - 3600, 60, "\"a\"", "Sun, 06 Nov 1994 08:49:37 GMT"));
  // Fetched an hour before kStart with a lifetime of 60 seconds, so the freshness seen further
  // down can only come from the refresh.
  ASSERT_FALSE(cache->Get(id)->Fresh(At(kStart)));

  // A 304 that repeats no validator keeps the old ones.
  cache->Refresh(id, FreshFor(kStart, 300));
  auto got = cache->Get(id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Bytes, bytes);
  EXPECT_TRUE(got->Fresh(At(kStart + 299)));
  EXPECT_FALSE(got->Fresh(At(kStart + 300)));
  EXPECT_EQ(got->Freshness.ETag, "\"a\"");
  EXPECT_EQ(got->Freshness.LastModified, "Sun, 06 Nov 1994 08:49:37 GMT");

  // One that sends new validators replaces them; Expires replaces max-age.
  TFreshness renewed;
  renewed.FetchedAt = At(kStart + 10);
  // Only an Expires and an ETag this time; max-age and Last-Modified stay unset, to see which of
  // the old values survive.
  renewed.Expires = At(kStart + 20);
  renewed.ETag = "\"b\"";
  cache->Refresh(id, renewed);
  got = Open()->Get(id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Bytes, bytes);
  EXPECT_EQ(got->Freshness.ETag, "\"b\"");
  // Never sent again after the first Put, so it has come through two refreshes.
  EXPECT_EQ(got->Freshness.LastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
  // The old max-age must go: 300 seconds counted from the new fetch time would reach kStart + 310,
  // well past the new Expires at kStart + 20.
  EXPECT_FALSE(got->Freshness.MaxAge.has_value());
  EXPECT_TRUE(got->Fresh(At(kStart + 19)));
  EXPECT_FALSE(got->Fresh(At(kStart + 20)));

  // Refreshing a tile that is not stored stores nothing.
  cache->Refresh(TTileId::AtDepth(5, 4, 9), FreshFor(kStart, 300));
  EXPECT_FALSE(cache->Get(TTileId::AtDepth(5, 4, 9)).has_value());
}

// No-store is tried in the three places it can arrive: on a tile not yet stored, on a new answer
// for a stored tile, and on a refresh. In the last two the copy already held must go too, not just
// the new one be skipped.
TEST_F(TileCacheTest, NoStoreAnswersAreNotKept) {
  const TTileId id = TTileId::AtDepth(4, 1, 1);
  auto cache = Open();
  TFreshness noStore = FreshFor(kStart, 60);
  noStore.NoStore = true;

  cache->Put(id, CacheTestTile(1), noStore);
  EXPECT_FALSE(cache->Get(id).has_value());

  cache->Put(id, CacheTestTile(1), FreshFor(kStart, 60));
  ASSERT_TRUE(cache->Get(id).has_value());
  cache->Put(id, CacheTestTile(2), noStore);
  EXPECT_FALSE(cache->Get(id).has_value());

  cache->Put(id, CacheTestTile(1), FreshFor(kStart, 60));
  cache->Refresh(id, noStore);
  EXPECT_FALSE(cache->Get(id).has_value());
  // The running total has followed the removals back to zero, which eviction relies on to judge
  // how much room is left.
  EXPECT_EQ(cache->TotalBytes(), 0u);
}

// Bad input throws and changes nothing: the good tile stored first must keep its bytes and remain
// the only row.
TEST_F(TileCacheTest, RefusesEmptyTilesAndTilesOutsideThePyramid) {
  const TTileId id = TTileId::AtDepth(2, 1, 1);
  auto cache = Open();
  const std::string bytes = CacheTestTile(5);
  cache->Put(id, bytes, FreshFor(kStart, 60));
  EXPECT_THROW(cache->Put(id, "", FreshFor(kStart, 60)), ECacheError);
  // Columns and rows of depth 2 run from 0 to 3, so column 4 and row -1 lie just outside on either
  // side.
  const TTileId outside[] = {TTileId::AtDepth(2, 4, 0), TTileId::AtDepth(2, 0, -1), TTileId{21, 0, 0},
                             TTileId{-1, 0, 0}};
  for (const TTileId& bad : outside) EXPECT_THROW(cache->Put(bad, bytes, FreshFor(kStart, 60)), ECacheError);
  const auto got = cache->Get(id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Bytes, bytes);
  EXPECT_EQ(TRawDb(cache->Path()).Value("SELECT count(*) FROM tiles"), "1");
}

// The columns of the stored tiles of depth 12, read without counting a use.
std::set<int> StoredColumns(const fs::path& file) {
  // The eviction tests compare these columns with tile numbers, which relies on CacheTestTileId(n)
  // lying at depth 12 in column n for the small numbers they use.
  std::set<int> columns;
  for (const std::string& column : TRawDb(file).Column("SELECT tile_column FROM tiles WHERE zoom_level = 12"))
    columns.insert(std::stoi(column));
  return columns;
}

// Tiles of fixed sizes, so that the bound decides exactly which go.
std::string TileOfSize(size_t size, char fill) { return "\xFF\xD8\xFF" + std::string(size - 3, fill); }

// Runs one cache through a list of steps and checks after each which tiles are left and that the
// total stays within the bound. The steps build on each other, so inserting or moving one changes
// the expected sets of those after it.
TEST_F(TileCacheTest, EvictionKeepsTheBoundAndDropsLeastRecentlyUsedFirst) {
  const uint64_t bound = 4000;
  auto cache = Open(kSource, bound);
  enum Op { kPut, kGet, kTouch };
  struct Step {
    Op op;
    int tile;
    size_t size;
    std::set<int> present;  // after the step
  };
  // After the first six steps the tiles stand, oldest use first, as 1, 3, 0, 2, because 0 was read
  // and 2 touched. Tiles 4 and 5 then push out 1 and 3, leaving 0, 2, 4, 5 at exactly 4000 bytes,
  // and the 2000 bytes of tile 6 cost both 0 and 2. Near the end tile 6 shrinks to 500, the total
  // falls to 2500, and the 1500 of tile 9 just fit.
  const Step steps[] = {
      {kPut, 0, 1000, {0}},          {kPut, 1, 1000, {0, 1}},
      {kPut, 2, 1000, {0, 1, 2}},    {kPut, 3, 1000, {0, 1, 2, 3}},  // exactly at the bound: nothing goes
      {kGet, 0, 0, {0, 1, 2, 3}},    {kTouch, 2, 0, {0, 1, 2, 3}},
      {kPut, 4, 1000, {0, 2, 3, 4}},  // 1 is the least recently used
      {kPut, 5, 1000, {0, 2, 4, 5}},  // then 3
      {kPut, 6, 2000, {4, 5, 6}},     // two must go: 0, then 2
      {kPut, 7, 4001, {4, 5, 6}},     // larger than the bound: not kept, nothing pushed out
      {kPut, 4, 1000, {4, 5, 6}},     // replacing counts as a use
      {kPut, 8, 1000, {4, 6, 8}},     // so 5 goes
      {kPut, 6, 500, {4, 6, 8}},      // shrinking frees room
      {kPut, 9, 1500, {4, 6, 8, 9}},
  };
  int stepNumber = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(++stepNumber));
    // Gives each step a last-use time of its own; with equal times the order of eviction would not
    // be settled.
    Advance(1000);
    const TTileId id = CacheTestTileId(s.tile);
    if (s.op == kPut)
      cache->Put(id, TileOfSize(s.size, static_cast<char>('a' + s.tile)), FreshFor(kStart, 60));
    if (s.op == kGet) {
      ASSERT_TRUE(cache->Get(id).has_value());
    }
    // Touch counts as a use without reading the tile, just as Get does.
    if (s.op == kTouch) cache->Touch(id);

    // Looked at from outside: a Get would count as a use.
    TRawDb raw(cache->Path());
    EXPECT_EQ(StoredColumns(cache->Path()), s.present);
    const uint64_t total = cache->TotalBytes();
    EXPECT_LE(total, bound);
    // The total the cache keeps must agree with the sizes really in the file after each
    // replacement, eviction and refusal.
    EXPECT_EQ(std::to_string(total), raw.Value("SELECT coalesce(sum(length(tile_data)), 0) FROM tiles"));
  }
}

// Last-use times are collected in memory and written later, so that reading does not cost a write
// each time. The test shows both halves: nothing in the file right after a read, everything there
// once the cache is closed.
TEST_F(TileCacheTest, UsesAreWrittenInBatchesAndOnClose) {
  const uint64_t bound = 4000;
  {
    auto cache = Open(kSource, bound);
    for (int t = 0; t < 4; ++t) {
      Advance(1000);
      cache->Put(CacheTestTileId(t), TileOfSize(1000, 'x'), FreshFor(kStart, 60));
    }
    const std::string before =
        TRawDb(cache->Path()).Value("SELECT last_used FROM satview_tile_info WHERE tile_column = 0");
    // The clock moves on first, so a last-use time written by the read would differ from the one
    // noted before it.
    Advance(1000);
    ASSERT_TRUE(cache->Get(CacheTestTileId(0)).has_value());
    // A read alone writes nothing yet.
    EXPECT_EQ(TRawDb(cache->Path()).Value("SELECT last_used FROM satview_tile_info WHERE tile_column = 0"),
              before);
    Advance(1000);
    cache->Touch(CacheTestTileId(1));
  }
  // Closing wrote both uses, so another object evicts 2 first, then 3.
  auto reopened = Open(kSource, bound);
  Advance(1000);
  // Four tiles of 1000 bytes already fill the bound of 4000, so each new one pushes out exactly
  // one. Had the uses been lost on closing, 0 and 1 would go here instead of 2 and 3.
  reopened->Put(CacheTestTileId(4), TileOfSize(1000, 'y'), FreshFor(kStart, 60));
  EXPECT_EQ(StoredColumns(reopened->Path()), (std::set<int>{0, 1, 3, 4}));
  Advance(1000);
  reopened->Put(CacheTestTileId(5), TileOfSize(1000, 'z'), FreshFor(kStart, 60));
  EXPECT_EQ(StoredColumns(reopened->Path()), (std::set<int>{0, 1, 4, 5}));
}

// Builds a valid cache of kSource holding `count` tiles in `folder`, closed.
void MakeValidCache(const fs::path& folder, int count) {
  // A local object, so the cache is closed on return. That matters to callers that copy the file:
  // SQLite folds the journal into the main file when its last connection closes.
  TTileCache cache(folder, kSource, uint64_t{1} << 30);
  for (int i = 0; i < count; ++i) cache.Put(CacheTestTileId(i), CacheTestTile(i), FreshFor(kStart, 60));
}

// Puts something unusable at the cache's path, case by case, and expects an error that names the
// file and the reason, with no byte changed. Some cases fail on opening and others only when a
// damaged page is read, so the test accepts the first error from either.
TEST_F(TileCacheTest, ForeignOrDamagedFilesAreRefusedAndLeftUntouched) {
  const fs::path scratch = dir_.Path() / "scratch";
  fs::create_directories(scratch);
  MakeValidCache(scratch / "valid", 300);
  const std::string valid = ReadBytes(scratch / "valid" / TTileCache::CacheFileName(kSource));
  // The damaged cases cut and overwrite in steps of 4096 bytes; the file must be long enough that
  // sound pages remain around the damage.
  ASSERT_GT(valid.size(), 8u * 4096u);
  {
    TTileCache other(scratch / "other", "https://elsewhere.example.com/{z}/{x}/{y}.png", 1 << 20);
    other.Put(CacheTestTileId(1), CacheTestTile(1), FreshFor(kStart, 60));
  }
  const std::string otherSource = ReadBytes(
      scratch / "other" / TTileCache::CacheFileName("https://elsewhere.example.com/{z}/{x}/{y}.png"));

  // The text in `says` does double duty: besides being looked for in the message, the exact word
  // "damaged" selects the cases that must also leave a mark beside the file.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* says;  // a part of the message
  };
  // Returns a maker that runs the statements later, inside the loop, so it holds its own copy of
  // them.
  const auto sqlite = [](std::vector<std::string> statements) {
    return [statements](const fs::path& path) {
      TRawDb db(path);
      for (const auto& sql : statements) db.Exec(sql);
    };
  };
  const auto bytes = [](std::string content) {
    return [content](const fs::path& path) { WriteBytes(path, content); };
  };
  // The header-only case is 16 + 84 = 100 bytes, the full length of a SQLite header; the explicit
  // 16 keeps the closing NUL of its opening text. The overwritten page is the fourth, bytes 12288
  // to 16383, so the file still opens and the damage is met later.
  const Case cases[] = {
      {"a text file", bytes("these are my notes, not tiles\n" + std::string(5000, 'n')),
       "not a SQLite database"},
      {"a single byte", bytes("x"), "not a SQLite database"},
      {"only the SQLite header", bytes(std::string("SQLite format 3\0", 16) + std::string(84, '\0')),
       "truncated"},
      {"truncated to half", bytes(valid.substr(0, valid.size() / 2)), "damaged"},
      {"truncated to half and a bit", bytes(valid.substr(0, valid.size() / 2 + 1000)), "damaged"},
      {"truncated to its first page", bytes(valid.substr(0, 4096)), "damaged"},
      {"truncated inside its first page", bytes(valid.substr(0, 1000)), "damaged"},
      {"a page overwritten",
       bytes(valid.substr(0, 4096 * 3) + std::string(4096, '\x5a') + valid.substr(4096 * 4)), "damaged"},
      {"a SQLite database of something else",
       sqlite({"CREATE TABLE notes (body TEXT)", "INSERT INTO notes VALUES ('keep me')"}),
       "not an MBTiles file"},
      {"an MBTiles file of another tool",
       sqlite(
           {"CREATE TABLE metadata (name TEXT, value TEXT)",
            "INSERT INTO metadata VALUES ('name', 'mine'), ('format', 'png')",
            "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)",
            "INSERT INTO tiles VALUES (0, 0, 0, x'89504e47')"}),
       "satview did not write"},
      {"the cache of another source", bytes(otherSource), "another source"},
      {"a cache in a later layout",
       [&](const fs::path& path) {
         // Starts from a sound cache of the right source, so the layout number is the one thing
         // left to refuse it for.
         WriteBytes(path, valid);
         TRawDb(path).Exec("UPDATE metadata SET value = '2' WHERE name = 'satview_cache_version'");
       },
       "another layout"},
      {"a folder", [](const fs::path& path) { fs::create_directory(path); }, "not a regular file"},
      {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "not a regular file"},
      {"a symbolic link to a valid cache",
       [&](const fs::path& path) {
         // The target is a perfectly good cache, so the refusal is about the link itself.
         // Comparing the scratch folder afterwards shows that nothing was written through it.
         fs::create_symlink(scratch / "valid" / TTileCache::CacheFileName(kSource), path);
       },
       "symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears marks and journals of the case before, which would otherwise change how the next
    // file is opened.
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    c.make(CacheFile());
    const auto before = Snapshot(Folder());
    const auto validBefore = Snapshot(scratch);
    // Opening does not read every page: damage inside the file shows when a
    // damaged page is first read, and from then on nothing is written.
    std::string message;
    // Two levels of catching: the outer one takes an error from opening, the inner one an error
    // from reading a tile. Only after the inner one does the test go on to the writes, with the
    // cache still open.
    try {
      auto cache = Open();
      // Asks for each of the 300 stored tiles until one fails, since which tile lies on the
      // damaged page is not known beforehand.
      for (int i = 0; i < 300 && message.empty(); ++i) {
        try {
          cache->Get(CacheTestTileId(i));
        } catch (const ECacheError& e) {
          message = e.what();
        }
      }
      ASSERT_FALSE(message.empty()) << "no error";
      // Tile 1 is among those stored and tile 1000 is not: once damage was seen, both replacing
      // and adding are refused.
      EXPECT_THROW(cache->Put(CacheTestTileId(1), CacheTestTile(7), FreshFor(kStart, 60)), ECacheError);
      EXPECT_THROW(cache->Put(CacheTestTileId(1000), CacheTestTile(7), FreshFor(kStart, 60)), ECacheError);
    } catch (const ECacheError& e) {
      // Keeps the first reason; the message is still empty here only when opening itself failed.
      if (message.empty()) message = e.what();
    }
    EXPECT_NE(message.find(CacheFile().string()), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    if (std::string_view(c.says) == "damaged") {
      EXPECT_NE(message.find("left untouched"), std::string::npos) << message;
      EXPECT_NE(message.find("no run writes into it"), std::string::npos) << message;
    }
    // Only damage is remembered: the other files are refused every time anyway.
    EXPECT_EQ(fs::exists(fs::symlink_status(CacheFile().string() + "-damaged")),
              std::string_view(c.says) == "damaged");
    // Snapshot leaves the mark out, so this holds for the damaged cases too.
    EXPECT_EQ(Snapshot(Folder()), before);
    EXPECT_EQ(Snapshot(scratch), validBefore);
  }
}

// Once a connection has read a damaged page it writes nothing more, even
// where the file is still sound: a write could spread the damage.
TEST_F(TileCacheTest, AConnectionThatSawDamageWritesNothingMore) {
  // The file is sound throughout; damage is feigned by handing result codes to Fail.
  MakeValidCache(Folder(), 3);
  const auto before = Snapshot(Folder());
  TSqliteDatabase db(CacheFile().string());
  // The last is an extended code whose low byte is SQLITE_CORRUPT, so the judgement must go by the
  // primary code and not by a plain comparison.
  for (const int rc : {SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CORRUPT_INDEX}) {
    SCOPED_TRACE(rc);
    // Without this the mark of the round before would satisfy the check below, whether or not the
    // new connection made one.
    fs::remove(CacheFile().string() + "-damaged");
    // A connection remembers damage, so each code needs a new one. The one opened before the loop
    // stays clear of it for the busy case at the end.
    TSqliteDatabase fresh(CacheFile().string());
    EXPECT_THROW(fresh.Fail(rc, "reading a tile"), ECacheError);
    EXPECT_TRUE(fresh.Damaged());
    EXPECT_TRUE(fs::exists(CacheFile().string() + "-damaged"));
    EXPECT_THROW(TSqliteWriteTransaction{fresh}, ECacheError);
  }
  // Other failures do not mark the file.
  fs::remove(CacheFile().string() + "-damaged");
  EXPECT_THROW(db.Fail(SQLITE_BUSY, "reading a tile"), ECacheError);
  EXPECT_FALSE(db.Damaged());
  EXPECT_FALSE(fs::exists(CacheFile().string() + "-damaged"));
  EXPECT_EQ(Snapshot(Folder()), before);
}

// The cache file and its journal, byte for byte (the shared-memory index is
// rewritten by readers too, and holds no tile), as a short text to compare.
std::string FileAndJournal(const fs::path& file) {
  const fs::path wal = file.string() + "-wal";
  // An empty journal is no journal: a reader may leave one.
  const std::string journal = fs::exists(wal) ? ReadBytes(wal) : std::string();
  // The separator keeps bytes that moved from the journal into the file from looking like no
  // change: "a|b" and "ab|" differ although the joined bytes are the same.
  const std::string bytes = ReadBytes(file) + "|" + journal;
  // Length and hash rather than the content, so that a failed comparison does not print a whole
  // database.
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
}

// True only for an ECacheError that says writing is impossible. Other cache errors give false but
// still fill in the message, and exceptions of other kinds pass through to the test.
bool ThrowsCannotWrite(const std::function<void()>& write, std::string* message = nullptr) {
  try {
    write();
  } catch (const ECacheError& e) {
    if (message != nullptr) *message = e.what();
    return e.CannotWrite();
  }
  return false;
}

// Opened so that a lock is found at once, not after the busy time-out.
TCacheOpening NoWaitOnLocks() {
  TCacheOpening opening;
  // The test takes the lock and uses the cache on one thread, so waiting could never see the lock
  // released and would only slow the test down.
  opening.BusyTimeout = milliseconds(0);
  return opening;
}

// Another program holding the file locked (a sqlite3 shell in BEGIN
// EXCLUSIVE) costs the storing, never the opening: the tiles are read where
// the lock lets them be, and the first refused write stops the writing with
// its reason, so that no later write waits on the lock again.
TEST_F(TileCacheTest, AFileLockedByAnotherProgramIsReadAndOnlyTheStoringStops) {
  struct Row {
    const char* name;
    bool wal;  // the journal mode the file is in: WAL readers pass a writer's lock
  };
  for (const Row& row :
       {Row{"WAL file, write lock held", true}, Row{"rollback journal, whole file locked", false}}) {
    SCOPED_TRACE(row.name);
    fs::remove_all(Folder());
    MakeValidCache(Folder(), 3);
    // The journal mode is stored in the file. The change needs the file to itself, which it has
    // because MakeValidCache closed its cache.
    if (!row.wal) TRawDb(CacheFile()).Exec("PRAGMA journal_mode = DELETE");
    TRawDb locker(CacheFile());
    // In WAL mode this keeps out other writers only; with a rollback journal it keeps out readers
    // as well. That is why the two rows expect different answers from the first Get.
    locker.Exec("BEGIN EXCLUSIVE");
    // Taken once the lock is held, so that preparing the file and locking it are not counted as
    // changes made by the cache.
    const std::string before = FileAndJournal(CacheFile());
    {
      std::unique_ptr<TTileCache> cache;
      ASSERT_NO_THROW(cache = std::make_unique<TTileCache>(Folder(), kSource, uint64_t{1} << 30, Clock(),
                                                           NoWaitOnLocks()));
      const std::optional<TCachedTile> first = cache->Get(CacheTestTileId(0));
      if (row.wal) {
        ASSERT_TRUE(first);
        EXPECT_EQ(first->Bytes, CacheTestTile(0));
        EXPECT_EQ(cache->Trouble(), "");
      } else {
        // A read stopped by the lock is a plain miss with the reason kept in Trouble, not an
        // exception, so a caller can go on without the cache.
        EXPECT_FALSE(first);
        EXPECT_NE(cache->Trouble().find("locked"), std::string::npos) << cache->Trouble();
      }
      std::string message;
      EXPECT_TRUE(ThrowsCannotWrite(
          [&] { cache->Put(CacheTestTileId(9), CacheTestTile(9), FreshFor(kStart, 60)); }, &message));
      EXPECT_NE(message.find(CacheFile().string()), std::string::npos) << message;
      EXPECT_NE(cache->Trouble().find("locked"), std::string::npos) << cache->Trouble();
      // Many reads pass the batch of last-use times without a failure.
      for (int i = 0; i < 300; ++i) EXPECT_NO_THROW(cache->Get(CacheTestTileId(i % 3)));
      // From here the file could be written again, which makes the refusal below the cache's own
      // decision and no longer the lock's.
      locker.Exec("ROLLBACK");
      // The run has done without writing; it does not start again half-way.
      EXPECT_TRUE(
          ThrowsCannotWrite([&] { cache->Put(CacheTestTileId(9), CacheTestTile(9), FreshFor(kStart, 60)); }));
    }
    // Compared after the cache is gone, so a late write of last-use times on closing would be
    // caught too.
    EXPECT_EQ(FileAndJournal(CacheFile()), before);
  }
}

// Offline the cache is only read: not a byte of it changes, not even the
// last-use times, and a cache that does not exist is not made.
TEST_F(TileCacheTest, ACacheOpenedOnlyToReadWritesNothing) {
  // Enough tiles for many reads in one run, in case a batch of last-use times were written part of
  // the way through.
  MakeValidCache(Folder(), 200);
  const std::string before = FileAndJournal(CacheFile());
  {
    TTileCache cache(Folder(), kSource, uint64_t{1} << 30, Clock(), OpeningFor(TCacheAccess::ReadOnly));
    EXPECT_TRUE(cache.ReadOnly());
    for (int i = 0; i < 200; ++i) {
      const std::optional<TCachedTile> tile = cache.Get(CacheTestTileId(i));
      ASSERT_TRUE(tile) << i;
      EXPECT_EQ(tile->Bytes, CacheTestTile(i));
      Advance(1000);
    }
    // Touch and Flush pass quietly because losing a last-use time harms nobody; Put and Remove
    // throw because their caller expects a lasting change.
    cache.Touch(CacheTestTileId(1));
    EXPECT_NO_THROW(cache.Flush());
    EXPECT_TRUE(
        ThrowsCannotWrite([&] { cache.Put(CacheTestTileId(500), CacheTestTile(5), FreshFor(kStart, 60)); }));
    EXPECT_TRUE(ThrowsCannotWrite([&] { cache.Remove(CacheTestTileId(1)); }));
    // Being opened only to read is what was asked for, so it does not count as trouble.
    EXPECT_EQ(cache.Trouble(), "");
  }
  EXPECT_EQ(FileAndJournal(CacheFile()), before);

  // Neither this folder nor its parent exists. The cache must act as an empty one, and the last
  // check looks at the parent to see that not even that was made.
  const fs::path nowhere = dir_.Path() / "no" / "cache";
  TTileCache empty(nowhere, kSource, 1 << 20, system_clock::now, OpeningFor(TCacheAccess::ReadOnly));
  EXPECT_FALSE(empty.Get(CacheTestTileId(1)));
  EXPECT_EQ(empty.TotalBytes(), 0u);
  EXPECT_FALSE(fs::exists(dir_.Path() / "no"));
}

// A verdict of damage outlives the run that saw it: later runs read the file
// but never write it, until a check finds it sound; clearing takes the mark
// with the file.
TEST_F(TileCacheTest, AFileFoundDamagedIsOnlyReadByLaterRuns) {
  MakeValidCache(Folder(), 3);
  const fs::path mark = CacheFile().string() + "-damaged";
  // A short-lived connection is told of damage and leaves the mark, while the bytes of the file
  // stay sound. What follows is thus due to the mark alone.
  EXPECT_THROW(TSqliteDatabase(CacheFile().string()).Fail(SQLITE_CORRUPT, "reading a tile"), ECacheError);
  ASSERT_TRUE(fs::exists(mark));
  const std::string before = FileAndJournal(CacheFile());
  {
    auto cache = Open();
    EXPECT_EQ(cache->Get(CacheTestTileId(1))->Bytes, CacheTestTile(1));
    for (int i = 0; i < 300; ++i) cache->Get(CacheTestTileId(i % 3));
    std::string message;
    EXPECT_TRUE(ThrowsCannotWrite(
        [&] { cache->Put(CacheTestTileId(7), CacheTestTile(7), FreshFor(kStart, 60)); }, &message));
    EXPECT_NE(message.find("found damaged"), std::string::npos) << message;
    // The standing reason names the command that can lift the mark, so that a user is not left
    // with a cache that never stores again.
    EXPECT_NE(cache->Trouble().find("satview cache check"), std::string::npos) << cache->Trouble();
  }
  EXPECT_EQ(FileAndJournal(CacheFile()), before);

  // The file itself is sound: the check says so and lifts the mark.
  EXPECT_EQ(CheckCacheFile(CacheFile()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(mark));
  {
    auto cache = Open();
    EXPECT_NO_THROW(cache->Put(CacheTestTileId(7), CacheTestTile(7), FreshFor(kStart, 60)));
    EXPECT_EQ(cache->Trouble(), "");
  }

  // A check that finds damage leaves the mark; clearing removes it.
  const std::string valid = ReadBytes(CacheFile());
  // Overwrites the third page, bytes 8192 to 12287, of a copy taken after the cache was closed, so
  // this time the damage is real.
  WriteBytes(CacheFile(), valid.substr(0, 4096 * 2) + std::string(4096, '\x5a') + valid.substr(4096 * 3));
  EXPECT_FALSE(CheckCacheFile(CacheFile()).empty());
  EXPECT_TRUE(fs::exists(mark));
  RemoveCacheFile(CacheFile());
  EXPECT_FALSE(fs::exists(mark));
}

// "cache clear" during a fill: the fill's cache sees the path no longer names
// its file and stops storing, instead of filling a file nobody can open.
TEST_F(TileCacheTest, AFileRemovedOrReplacedUnderTheCacheStopsTheStoring) {
  // Both turns start from an open, working cache and take its file away underneath it. An open
  // file lives on without its name, so SQLite alone would go on writing without an error.
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    fs::remove_all(Folder());
    auto cache = Open();
    cache->Put(CacheTestTileId(0), CacheTestTile(0), FreshFor(kStart, 60));
    RemoveCacheFile(CacheFile());
    // Now a good cache lies at the path again. Seeing that the path exists is not enough; it must
    // still name the very file this cache opened.
    if (replaced) MakeValidCache(Folder(), 1);
    std::string message;
    EXPECT_TRUE(ThrowsCannotWrite(
        [&] { cache->Put(CacheTestTileId(1), CacheTestTile(1), FreshFor(kStart, 60)); }, &message));
    EXPECT_NE(message.find("removed or replaced"), std::string::npos) << message;
    EXPECT_EQ(cache->Trouble(), message);
    // After a plain removal the refused write must not bring the file back.
    EXPECT_EQ(fs::exists(CacheFile()), replaced);
    if (replaced) {
      // The replacement holds tile 0 only, so finding tile 1 in it would mean the write had landed
      // in the new file.
      EXPECT_FALSE(Open()->Get(CacheTestTileId(1)));
    }
  }
}

TEST_F(TileCacheTest, AnEmptyFileBecomesACache) {
  // What a second process finds when the first has just created the file.
  fs::create_directories(Folder());
  // No bytes at all counts as a new cache, in contrast to the single byte that is refused as not
  // being a database.
  WriteBytes(CacheFile(), "");
  Open()->Put(CacheTestTileId(1), CacheTestTile(1), FreshFor(kStart, 60));
  EXPECT_EQ(Open()->Get(CacheTestTileId(1))->Bytes, CacheTestTile(1));
}

TEST_F(TileCacheTest, FolderAndFilesArePrivate) {
  // A usual mask, under which files and folders made with default modes would be readable by
  // others. The private modes expected below must therefore come from the cache itself.
  const mode_t oldMask = ::umask(022);
  const fs::path nested = dir_.Path() / "a" / "b" / "c";
  {
    TTileCache cache(nested, kSource, 1 << 20);
    cache.Put(CacheTestTileId(1), CacheTestTile(1), FreshFor(kStart, 60));
    const fs::path file = nested / TTileCache::CacheFileName(kSource);
    // Checked while the cache is open, because SQLite removes the -wal and -shm files when the
    // last connection closes.
    for (const fs::path& p :
         {fs::path(file), fs::path(file.string() + "-wal"), fs::path(file.string() + "-shm")}) {
      SCOPED_TRACE(p.string());
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  ::umask(oldMask);
  // The two parents are checked as well: each folder the cache had to create on the way must be
  // closed to others, not just the last.
  for (const fs::path& p : {dir_.Path() / "a", dir_.Path() / "a" / "b", nested}) {
    SCOPED_TRACE(p.string());
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// User-info is cut from the source before it becomes a key, a file name or metadata. The second
// source has an "@" inside the password: cutting at the first "@" would leave the rest of the
// password in what looks like the host.
TEST_F(TileCacheTest, CredentialsNeverReachTheFile) {
  const std::string password = "Pa55w0rd-q8Zr";
  const std::string user = "alice-k3Jv";
  const std::string sources[] = {
      "https://" + user + ":" + password + "@tiles.example.com/{z}/{x}/{y}.jpg",
      "https://" + user + ":" + password + "@" + password + "@tiles.example.com/{z}/{x}/{y}.jpg",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE("source with user-info");
    fs::remove_all(Folder());
    {
      auto cache = Open(source);
      EXPECT_EQ(cache->SourceKey(), kSource);
      EXPECT_EQ(cache->Path(), CacheFile(kSource));
      for (int i = 0; i < 5; ++i) cache->Put(CacheTestTileId(i), CacheTestTile(i), FreshFor(kStart, 60));
      // While open, the WAL and shared-memory files are there too.
      for (const auto& [path, content] : Snapshot(Folder())) {
        EXPECT_EQ(content.find(password), std::string::npos) << path;
        EXPECT_EQ(path.find(password), std::string::npos);
      }
    }
    // Looked at again after closing, when the journal has been folded into the main file and what
    // it held lies there.
    const auto files = Snapshot(Folder());
    ASSERT_FALSE(files.empty());
    for (const auto& [path, content] : files) {
      EXPECT_EQ(content.find(password), std::string::npos) << path;
      EXPECT_EQ(content.find(user), std::string::npos) << path;
      EXPECT_EQ(path.find(password), std::string::npos);
      EXPECT_EQ(path.find(user), std::string::npos);
    }
    // The plain source opens the same file as its own.
    EXPECT_EQ(Open(kSource)->Get(CacheTestTileId(3))->Bytes, CacheTestTile(3));
  }
}

// The metadata must follow from what is stored: format, zoom range and bounds. With nothing stored
// the format comes from the source's extension and there are no zooms or bounds; after that the
// first tile's own bytes decide the format, whatever the extension says.
TEST_F(TileCacheTest, MetadataDescribesTheTiles) {
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(50, 'p');
  // The query after the extension must not hide the "png".
  const std::string pngSource = "https://tiles.example.com/{z}/{x}/{y}.png?key=1";
  // The north edge of the Mercator pyramid.
  const std::string north = "85.05112877980662";
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::pair<TTileId, std::string>> puts;
    std::string format;
    std::string minzoom;
    std::string maxzoom;
    std::string bounds;
  };
  // Bounds are west, south, east, north over the tiles of all zooms. At zoom 3 a tile is 360 / 8 =
  // 45 degrees wide, so column 1 spans -135 to -90. In the case with a PNG first, the zoom 5 tile
  // gives the west edge, -180 + 11.25 = -168.75, and the north edge, and the zoom 2 tile gives the
  // east and south edges at 0.
  const Case cases[] = {
      {"nothing stored", kSource, {}, "jpg", "(no row)", "(no row)", "(no row)"},
      {"nothing stored from a PNG service", pngSource, {}, "png", "(no row)", "(no row)", "(no row)"},
      {"a JPEG",
       kSource,
       {{TTileId::AtDepth(3, 1, 1), CacheTestTile(1)}},
       "jpg",
       "3",
       "3",
       "-135,66.51326044311186,-90,79.17133464081944"},
      {"a PNG first",
       kSource,
       {{TTileId::AtDepth(5, 1, 1), png}, {TTileId::AtDepth(2, 1, 1), CacheTestTile(1)}},
       "png",
       "2",
       "5",
       "-168.75,0,0,83.97925949886204"},
      {"a JPEG first from a PNG service",
       pngSource,
       {{TTileId::AtDepth(1, 1, 1), CacheTestTile(1)}, {TTileId::AtDepth(1, 0, 0), png}},
       "jpg",
       "1",
       "1",
       "-180,-" + north + ",180," + north},
      {"the whole world at zoom 0",
       kSource,
       {{TTileId::AtDepth(0, 0, 0), CacheTestTile(1)}},
       "jpg",
       "0",
       "0",
       "-180,-" + north + ",180," + north},
      {"zooms 0 and 20",
       kSource,
       {{TTileId::AtDepth(12, 1, 1), CacheTestTile(1)},
        {TTileId::AtDepth(20, 1, 1), CacheTestTile(2)},
        {TTileId::AtDepth(0, 0, 0), CacheTestTile(3)},
        {TTileId::AtDepth(10, 1, 1), CacheTestTile(4)}},
       "jpg",
       "0",
       "20",
       "-180,-" + north + ",180," + north},
      {"the last tile of zoom 2 and the first of zoom 3",
       kSource,
       {{TTileId::AtDepth(2, 3, 3), CacheTestTile(1)}, {TTileId::AtDepth(3, 0, 0), CacheTestTile(2)}},
       "jpg",
       "2",
       "3",
       "-180,-" + north + ",180," + north},
      {"two tiles of zoom 2 apart",
       kSource,
       {{TTileId::AtDepth(2, 1, 1), CacheTestTile(1)}, {TTileId::AtDepth(2, 2, 2), CacheTestTile(2)}},
       "jpg",
       "2",
       "2",
       "-90,-66.51326044311185,90,66.51326044311186"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Most cases share one source and so one file; tiles left from the case before would widen its
    // zooms and bounds.
    fs::remove_all(Folder());
    {
      auto cache = Open(c.source);
      for (const auto& [id, bytes] : c.puts) cache->Put(id, bytes, FreshFor(kStart, 60));
    }
    TRawDb raw(CacheFile(c.source));
    const auto meta = [&](const std::string& name) {
      return raw.Value("SELECT value FROM metadata WHERE name = '" + name + "'");
    };
    EXPECT_EQ(meta("format"), c.format);
    EXPECT_EQ(meta("minzoom"), c.minzoom);
    EXPECT_EQ(meta("maxzoom"), c.maxzoom);
    EXPECT_EQ(meta("bounds"), c.bounds);
    EXPECT_EQ(meta("type"), "baselayer");
    EXPECT_NE(meta("name"), "(no row)");
    EXPECT_EQ(meta("satview_source"), c.source);
    // The journal mode is kept in the file, so a separate connection sees what the cache set.
    EXPECT_EQ(raw.Value("PRAGMA journal_mode"), "wal");
  }
}

// A file from before the bounds were kept says "the whole world" whatever it
// holds; its first new tile puts the bounds of all its tiles there.
TEST_F(TileCacheTest, BoundsOfAnOlderFileAreWorkedOutFromItsTiles) {
  {
    auto cache = Open();
    cache->Put(TTileId::AtDepth(2, 1, 1), CacheTestTile(1), FreshFor(kStart, 60));
  }
  // Puts the whole-world text in place of the bounds the cache had worked out, while the tile
  // itself stays as it was.
  TRawDb(CacheFile())
      .Exec("UPDATE metadata SET value = '-180.0,-85.0511,180.0,85.0511' WHERE name = 'bounds'");
  // Widening the old bounds by the new tile would leave the whole world. The expected result spans
  // both tiles instead: the first covers -90 to 0 degrees of longitude north of the equator, the
  // second 0 to 90 south of it.
  Open()->Put(TTileId::AtDepth(2, 2, 2), CacheTestTile(2), FreshFor(kStart, 60));
  EXPECT_EQ(TRawDb(CacheFile()).Value("SELECT value FROM metadata WHERE name = 'bounds'"),
            "-90,-66.51326044311185,90,66.51326044311186");
}

// Other tools read the file as MBTiles, rows counted from the south.
TEST_F(TileCacheTest, GdalOpensTheCacheAsMBTiles) {
  const std::string gdalinfo = FindProgram("gdalinfo");
  const std::string locationinfo = FindProgram("gdallocationinfo");
  // A missing tool fails the test rather than skipping it, so the check cannot drop out unnoticed.
  ASSERT_FALSE(gdalinfo.empty()) << "gdalinfo is missing: run scripts/install-deps.sh";
  ASSERT_FALSE(locationinfo.empty()) << "gdallocationinfo is missing: run scripts/install-deps.sh";
  struct Quarter {
    int x, y;
    uint32_t colour;
  };
  // Four different colours, with y counted from the north. Rows stored without the flip would swap
  // red with blue and green with yellow.
  const Quarter quarters[] = {{0, 0, 0xff0000}, {1, 0, 0x00ff00}, {0, 1, 0x0000ff}, {1, 1, 0xffff00}};
  {
    auto cache = Open();
    for (const Quarter& q : quarters) {
      const uint32_t colour = q.colour;
      cache->Put(TTileId::AtDepth(1, q.x, q.y),
                 satview::test::EncodeTestJpeg(256, 256, [colour](int, int) { return colour; }),
                 FreshFor(kStart, 60));
    }
  }
  const fs::path scratch = dir_.Path() / "gdal";
  fs::create_directories(scratch);
  // HOME points into the temporary folder, so that settings or files in the user's own home do not
  // take part.
  const std::map<std::string, std::string> env = {{"HOME", dir_.Path().string()}};
  const auto info = satview::test::RunProgram({gdalinfo, CacheFile().string()}, env, scratch);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Driver: MBTiles/MBTiles"), std::string::npos) << info.out;
  // Zoom 1 is two tiles of 256 pixels each way, which makes 512.
  EXPECT_NE(info.out.find("Size is 512, 512"), std::string::npos) << info.out;

  for (const Quarter& q : quarters) {
    SCOPED_TRACE("quarter " + std::to_string(q.x) + "," + std::to_string(q.y));
    // The middle of a quarter, pixel 128 or 384, away from the borders where neighbouring tiles
    // meet.
    const std::string px = std::to_string(q.x * 256 + 128);
    const std::string py = std::to_string(q.y * 256 + 128);
    const auto value =
        satview::test::RunProgram({locationinfo, "-valonly", CacheFile().string(), px, py}, env, scratch);
    ASSERT_EQ(value.status, 0) << value.err;
    std::istringstream bands(value.out);
    for (int shift : {16, 8, 0}) {
      int band = -1;
      bands >> band;
      // JPEG does not keep colours exactly, hence the margin of 8 for each band.
      EXPECT_NEAR(band, static_cast<int>((q.colour >> shift) & 0xff), 8) << value.out;
    }
  }
}

// A PNG service's tiles of a small area at zooms 3 to 5: GDAL places the file
// by its bounds and finds every zoom as an overview.
TEST_F(TileCacheTest, GdalPlacesAPngCacheOfASmallArea) {
  const std::string gdalinfo = FindProgram("gdalinfo");
  const std::string locationinfo = FindProgram("gdallocationinfo");
  ASSERT_FALSE(gdalinfo.empty()) << "gdalinfo is missing: run scripts/install-deps.sh";
  ASSERT_FALSE(locationinfo.empty()) << "gdallocationinfo is missing: run scripts/install-deps.sh";
  const std::string source = "http://127.0.0.1:8080/tiles/{z}/{x}/{y}.png";
  const uint32_t colour = 0x3080c0;
  // One plain colour in a lossless format, so the value read at the end can be compared exactly.
  const std::string tile = satview::test::SolidTestPng(256, colour);
  {
    auto cache = Open(source);
    // Zoom 5: columns 16-17, rows 10-11; the tiles above them at zooms 4 and 3.
    for (int x = 16; x <= 17; ++x)
      for (int y = 10; y <= 11; ++y) cache->Put(TTileId::AtDepth(5, x, y), tile, FreshFor(kStart, 60));
    cache->Put(TTileId::AtDepth(4, 8, 5), tile, FreshFor(kStart, 60));
    cache->Put(TTileId::AtDepth(3, 4, 2), tile, FreshFor(kStart, 60));
  }
  const fs::path scratch = dir_.Path() / "gdal";
  fs::create_directories(scratch);
  const std::map<std::string, std::string> env = {{"HOME", dir_.Path().string()}};
  const auto info = satview::test::RunProgram({gdalinfo, CacheFile(source).string()}, env, scratch);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Driver: MBTiles/MBTiles"), std::string::npos) << info.out;
  // The bounds take in every tile: the zoom 3 tile is the widest, 0 to 45
  // degrees east, rows 2 of 8 (5009377 m to 10018754 m north); at zoom 5's
  // 8192 pixels across the world that is 1024 pixels each way.
  EXPECT_NE(info.out.find("Size is 1024, 1024"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Upper Left  (       0.000,10018754.171)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Lower Right ( 5009377.086, 5009377.086)"), std::string::npos) << info.out;
  // Zoom 5 gives the full 1024 pixels; zooms 4 and 3 cover the same area with half and a quarter
  // of that.
  EXPECT_NE(info.out.find("Overviews: 512x512, 256x256"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("minzoom=3"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("maxzoom=5"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("format=png"), std::string::npos) << info.out;
  // The picture starts at column 16, row 8 of zoom 5, the corner of the zoom 3 tile. Pixel 300,
  // 700 lies 1 tile right and 2 down, in column 17, row 10, which is one of the stored tiles.
  const auto value = satview::test::RunProgram(
      {locationinfo, "-valonly", CacheFile(source).string(), "300", "700"}, env, scratch);
  ASSERT_EQ(value.status, 0) << value.err;
  std::istringstream bands(value.out);
  for (int shift : {16, 8, 0}) {
    // A band missing from the output leaves -1, which equals no colour value.
    int band = -1;
    bands >> band;
    EXPECT_EQ(band, static_cast<int>((colour >> shift) & 0xff)) << value.out;
  }
}

// Two separate processes open and fill the same new file at once, so creating the tables is
// contested as well as writing tiles. Each gets its own range, 0 to 499 and 500 to 999, so the
// exact count shows any lost tile.
TEST_F(TileCacheTest, TwoProcessesFillingAtOnceLoseNothing) {
  const int perProcess = 500;
  satview::test::ProgramResult results[2];
  std::vector<std::thread> writers;
  for (int p = 0; p < 2; ++p) {
    const fs::path scratch = dir_.Path() / ("writer" + std::to_string(p));
    fs::create_directories(scratch);
    // The loop's values are captured by copy because they end with each turn. Each thread writes
    // its own element of results, which is read only after the joins.
    writers.emplace_back([&, p, scratch] {
      results[p] = satview::test::RunProgram({TILE_CACHE_WRITER, Folder().string(), kSource,
                                              std::to_string(p * perProcess), std::to_string(perProcess)},
                                             {}, scratch);
    });
  }
  for (auto& w : writers) w.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }

  {
    TRawDb raw(CacheFile());
    EXPECT_EQ(raw.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(raw.Value("SELECT count(*) FROM tiles"), std::to_string(2 * perProcess));
    EXPECT_EQ(raw.Value("SELECT count(*) FROM satview_tile_info"), std::to_string(2 * perProcess));
  }
  auto cache = Open();
  uint64_t total = 0;
  for (int i = 0; i < 2 * perProcess; ++i) {
    const auto got = cache->Get(CacheTestTileId(i));
    ASSERT_TRUE(got.has_value()) << "tile " << i;
    ASSERT_EQ(got->Bytes, CacheTestTile(i)) << "tile " << i;
    total += got->Bytes.size();
  }
  // Each process added to the total while the other did the same; agreeing with the sum of the
  // sizes shows that neither overwrote the other's count.
  EXPECT_EQ(cache->TotalBytes(), total);
}

// Two kinds of sharing at once: each cache object serves two of the four threads, and the two
// objects hold separate connections to one file.
TEST_F(TileCacheTest, ThreadsShareOneCacheAndTwoConnectionsShareTheFile) {
  const int threads = 4;
  const int perThread = 60;
  auto shared = Open();
  auto second = Open();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      TTileCache& cache = t % 2 == 0 ? *shared : *second;
      // The ranges do not overlap, 60 tiles to a thread, so each of the 240 tiles has a single
      // writer and known bytes.
      for (int i = t * perThread; i < (t + 1) * perThread; ++i) {
        cache.Put(CacheTestTileId(i), CacheTestTile(i), FreshFor(kStart, 60));
        // Reads of what the other threads are writing, and uses.
        (void)cache.Get(CacheTestTileId((i + perThread) % (threads * perThread)));
        cache.Touch(CacheTestTileId(i));
        // Now and then writes out the pending uses while the other threads are storing, so that
        // this path meets the lock too.
        if (i % 16 == 0) cache.Flush();
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int i = 0; i < threads * perThread; ++i) {
    // Read through the first object, although half of the tiles were stored through the second.
    const auto got = shared->Get(CacheTestTileId(i));
    ASSERT_TRUE(got.has_value()) << "tile " << i;
    EXPECT_EQ(got->Bytes, CacheTestTile(i));
  }
  EXPECT_EQ(TRawDb(CacheFile()).Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
