#include "cache/CacheFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cache/CacheError.h"
#include "cache/TileCache.h"
#include "tests/cache/CacheTestTiles.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

using namespace satview;

namespace {

namespace fs = std::filesystem;
using satview::test::ReadBytes;
using satview::test::WriteBytes;
using namespace std::chrono;
using satview::test::CacheTestTile;

const int64_t kStart = 1797397200;  // Wed, 16 Dec 2026 05:00:00 GMT

TFreshness FetchedAt(int64_t when) {
  TFreshness f;
  f.FetchedAt = TCacheTime(seconds(when));
  f.MaxAge = 60;
  return f;
}

class CacheFilesTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return dir_.Path() / "cache"; }
  satview::test::TempDir dir_;
};

TEST_F(CacheFilesTest, InfoTellsSourceTilesPerZoomAreaAndAge) {
  const std::string source = "https://user:s3cret-Qz@tiles.example.com/{z}/{x}/{y}.png";
  {
    TTileCache cache(Folder(), source, uint64_t{1} << 30);
    cache.Put(TTileId::AtDepth(2, 1, 1), CacheTestTile(1), FetchedAt(kStart + 100));
    cache.Put(TTileId::AtDepth(3, 2, 2), CacheTestTile(2), FetchedAt(kStart));
    cache.Put(TTileId::AtDepth(3, 3, 2), CacheTestTile(3), FetchedAt(kStart + 50));
  }
  const auto files = CacheFilesIn(Folder());
  ASSERT_EQ(files.size(), 1u);
  const TCacheFileInfo info = InspectCacheFile(files[0]);
  EXPECT_EQ(info.Source, "https://tiles.example.com/{z}/{x}/{y}.png");
  EXPECT_EQ(info.Format, "jpg");
  EXPECT_EQ(info.TilesPerZoom, (std::map<int, int64_t>{{2, 1}, {3, 2}}));
  EXPECT_EQ(info.TileCount(), 3);
  EXPECT_EQ(info.TileBytes, CacheTestTile(1).size() + CacheTestTile(2).size() + CacheTestTile(3).size());
  EXPECT_GE(info.FileBytes, info.TileBytes);
  ASSERT_TRUE(info.Bounds);
  EXPECT_DOUBLE_EQ(info.Bounds->West, -90);
  EXPECT_DOUBLE_EQ(info.Bounds->East, 0);
  EXPECT_NEAR(info.Bounds->North, 66.5133, 1e-4);
  EXPECT_NEAR(info.Bounds->South, 0, 1e-9);
  ASSERT_TRUE(info.Oldest && info.Newest);
  EXPECT_EQ(info.Oldest->time_since_epoch().count(), kStart);
  EXPECT_EQ(info.Newest->time_since_epoch().count(), kStart + 100);
}

TEST_F(CacheFilesTest, OnlyFilesNamedAsCachesAreListed) {
  fs::create_directories(Folder());
  const std::string cacheName = TTileCache::CacheFileName("http://a.example/{z}/{x}/{y}.png");
  for (const std::string& name : {cacheName, cacheName + "-wal", std::string("notes.txt"),
                                  std::string("mine.mbtiles"), std::string("x-0123456789ABCDEF.mbtiles")})
    WriteBytes(Folder() / name, "x");
  const auto files = CacheFilesIn(Folder());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), cacheName);
  EXPECT_TRUE(CacheFilesIn(dir_.Path() / "missing").empty());
}

TEST_F(CacheFilesTest, CheckFindsADamagedPageThatOpeningDoesNot) {
  const std::string source = "http://127.0.0.1:1/{z}/{x}/{y}.jpg";
  {
    TTileCache cache(Folder(), source, uint64_t{1} << 30);
    for (int i = 0; i < 300; ++i)
      cache.Put(satview::test::CacheTestTileId(i), CacheTestTile(i), FetchedAt(kStart));
  }
  const fs::path file = Folder() / TTileCache::CacheFileName(source);
  EXPECT_TRUE(CheckCacheFile(file).empty());
  const std::string valid = ReadBytes(file);
  ASSERT_GT(valid.size(), 4096u * 8);
  const std::string damaged = valid.substr(0, 4096 * 5) + std::string(4096, '\x5a') + valid.substr(4096 * 6);
  WriteBytes(file, damaged);
  // Opening stays cheap and says nothing yet.
  EXPECT_NO_THROW(TTileCache(Folder(), source, uint64_t{1} << 30));
  const auto problems = CheckCacheFile(file);
  EXPECT_FALSE(problems.empty());
  EXPECT_LE(problems.size(), 5u);
  EXPECT_EQ(ReadBytes(file), damaged);
}

TEST_F(CacheFilesTest, ForeignAndLinkedFilesAreRefusedAndLeftAlone) {
  fs::create_directories(Folder());
  const fs::path text = Folder() / "a-0123456789abcdef.mbtiles";
  WriteBytes(text, "not a database at all, just words " + std::string(600, 'w'));
  const fs::path link = Folder() / "b-0123456789abcdef.mbtiles";
  fs::create_symlink(text, link);
  for (const fs::path& p : {text, link}) {
    SCOPED_TRACE(p.string());
    try {
      InspectCacheFile(p);
      ADD_FAILURE() << "no error";
    } catch (const ECacheError& e) {
      EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(CheckCacheFile(link), ECacheError);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(text), "not a database at all, just words " + std::string(600, 'w'));
}

TEST_F(CacheFilesTest, RemoveTakesTheJournalFilesToo) {
  const std::string source = "http://127.0.0.1:1/{z}/{x}/{y}.jpg";
  TTileCache cache(Folder(), source, uint64_t{1} << 30);
  cache.Put(TTileId::AtDepth(1, 0, 0), CacheTestTile(1), FetchedAt(kStart));
  const fs::path file = cache.Path();
  ASSERT_TRUE(fs::exists(file.string() + "-wal"));
  RemoveCacheFile(file);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(file.string() + suffix)) << suffix;
  EXPECT_NO_THROW(RemoveCacheFile(file));
}

}  // namespace
