#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fetch/TileSourceInfo.h"
#include "fetch/stack/TileStack.h"
#include "settings/Settings.h"
#include "tests/support/Processes.h"

namespace satview::test {
namespace {

TSettings WithUrl(const std::string& url, const std::string& host = "") {
  TSettings settings;
  settings.TileUrl = url;
  settings.TileServerHost = host;
  return settings;
}

// Each kind of TileUrl is described as the stack, the cache and the fills
// treat it: addressing, where it is read, what bodies it may send, how its
// rows count and what the cache files it under.
TEST(TileSourceInfo, EachKindOfSourceIsDescribedOnce) {
  struct TCase {
    const char* Name;
    TSettings Settings;
    TTileAddressing Addressing;
    bool Local;
    TMediaAccept Media;
    TRowOrigin Rows;
    std::string CacheKey;
  };
  const TCase cases[] = {
      {"key form", WithUrl("", "127.0.0.1:8123"), TTileAddressing::KeyForm, false, TMediaAccept::JpegOnly,
       TRowOrigin::North, "http://127.0.0.1:8123/kh?n=404&v=9&t={q}"},
      {"web template", WithUrl("http://tiles.invalid/{z}/{x}/{y}.png"), TTileAddressing::UrlTemplate, false,
       TMediaAccept::JpegOrPng, TRowOrigin::North, "http://tiles.invalid/{z}/{x}/{y}.png"},
      {"folder", WithUrl("file:///srv/t/{z}/{x}/{y}.png"), TTileAddressing::LocalFolder, true,
       TMediaAccept::JpegOrPng, TRowOrigin::North, "file:///srv/t/{z}/{x}/{y}.png"},
      {"mbtiles", WithUrl("mbtiles:///srv/t.mbtiles"), TTileAddressing::MBTilesRow, true,
       TMediaAccept::JpegOrPng, TRowOrigin::South, "mbtiles:///srv/t.mbtiles"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTileSourceInfo info = TileSourceInfoOf(c.Settings);
    EXPECT_EQ(info.Addressing, c.Addressing);
    EXPECT_EQ(info.IsLocal(), c.Local);
    EXPECT_EQ(info.IsTemplate(), c.Addressing != TTileAddressing::KeyForm);
    EXPECT_EQ(info.Media, c.Media);
    EXPECT_EQ(info.RowOrigin, c.Rows);
    EXPECT_EQ(info.CacheKey, c.CacheKey);
    EXPECT_EQ(CacheSourceKeyOf(c.Settings), c.CacheKey);
    // With none of the size or range settings, the 256-pixel pyramid of the
    // whole world, and no tile size check.
    EXPECT_EQ(info.TileSize, 256);
    EXPECT_FALSE(info.TileSizeDeclared);
    EXPECT_TRUE(info.CoversWorld());
    EXPECT_EQ(info.ZoomOffset, 0);
  }
}

// The key form without a host has no cache key; asking for one raises the
// setting's own error, as before there was a description.
TEST(TileSourceInfo, TheKeyFormWithoutAHostHasNoCacheKey) {
  const TTileSourceInfo info = TileSourceInfoOf(TSettings{});
  EXPECT_TRUE(info.CacheKey.empty());
  EXPECT_THROW(CacheSourceKeyOf(TSettings{}), ESettingsError);
}

// The zoom range and the bounds decide which tiles are asked for at all.
TEST(TileSourceInfo, TilesOutsideTheZoomsOrTheBoundsAreOutside) {
  TTileSourceInfo info;
  info.MinZoom = 3;
  info.MaxZoom = 6;
  info.Bounds = TGeoRect{0, 0, 45, 40};  // the north-east quarter's corner
  struct TCase {
    TTileId Tile;
    std::string Why;  // empty: inside
  };
  const TCase cases[] = {
      {TTileId::AtDepth(3, 4, 3), ""},                               // 0..45 E, 0..41 N: the bounds exactly
      {TTileId::AtDepth(3, 3, 3), "outside the source's bounds"},    // west of 0: touches only
      {TTileId::AtDepth(3, 4, 4), "outside the source's bounds"},    // south of the equator
      {TTileId::AtDepth(6, 39, 24), ""},                             // inside at the deepest zoom
      {TTileId::AtDepth(6, 40, 24), "outside the source's bounds"},  // east of 45
      {TTileId::AtDepth(2, 2, 1), "zoom 2 is outside the source's zooms 3-6"},
      {TTileId::AtDepth(7, 64, 60), "zoom 7 is outside the source's zooms 3-6"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Tile.Depth()) + "/" + std::to_string(c.Tile.X) + "/" +
                 std::to_string(c.Tile.Y));
    EXPECT_EQ(OutsideSource(info, c.Tile).value_or(""), c.Why);
  }
  EXPECT_FALSE(OutsideSource(TTileSourceInfo{}, TTileId::AtDepth(20, 0, 0)));
  // Past the deepest zoom the deepest is drawn; above the first, the first.
  EXPECT_EQ(DepthOfLevel(LevelWithin(info, LevelOfDepth(9))), 6);
  EXPECT_EQ(DepthOfLevel(LevelWithin(info, LevelOfDepth(5))), 5);
  EXPECT_EQ(DepthOfLevel(LevelWithin(info, LevelOfDepth(0))), 3);
}

// A source told everything, counting what it asked of the layer below.
class TCountingSource : public TTileSource {
 public:
  void Prepare(const std::vector<TTileId>& Tiles, std::stop_token) override { Announced = Tiles; }
  TTileAnswer Fetch(const TTileRequest& Request) override {
    Asked.push_back(Request.Tile);
    TTileAnswer answer;
    answer.Arrived = answer.Complete = true;
    answer.Status = 200;
    return answer;
  }
  std::vector<TTileId> Announced;
  std::vector<TTileId> Asked;
};

TEST(TileSourceInfo, TheRangeLayerAnswersOutsideTilesWithoutAskingBelow) {
  TTileSourceInfo info;
  info.MaxZoom = 4;
  info.Bounds = TGeoRect{0, 0, 180, 85};
  TCountingSource below;
  TSourceRange range(below, info);
  const TTileId inside = TTileId::AtDepth(2, 2, 1);
  const TTileId west = TTileId::AtDepth(2, 1, 1);
  const TTileId deep = TTileId::AtDepth(5, 20, 10);
  range.Prepare({inside, west, deep}, {});
  EXPECT_EQ(below.Announced, std::vector<TTileId>{inside});
  EXPECT_TRUE(range.Fetch({inside, {}, {}}).Arrived);
  const TTileAnswer outside = range.Fetch({west, {}, {}});
  EXPECT_FALSE(outside.Arrived);
  ASSERT_TRUE(outside.Failure);
  EXPECT_EQ(outside.Failure->Reason, "outside the source's bounds");
  EXPECT_EQ(outside.Failure->Party, TFailureParty::Range);
  EXPECT_FALSE(range.Fetch({deep, {}, {}}).Arrived);
  EXPECT_EQ(below.Asked, std::vector<TTileId>{inside});
}

// The settings' range, bounds and offset, over what an MBTiles file
// declares; the offset files the tiles apart in the cache.
TEST(TileSourceInfo, RangeSettingsAndMBTilesMetadataAreRead) {
  TempDir dir;
  const std::string file = (dir.Path() / "t.mbtiles").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE metadata (name TEXT, value TEXT);"
                         "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
                         "tile_data BLOB);"
                         "INSERT INTO metadata VALUES ('minzoom', '2'), ('maxzoom', '6'), "
                         "('bounds', '-10.5,40,5.25,52');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  TTileSourceInfo info = TileSourceInfoOf(WithUrl("mbtiles://" + file));
  EXPECT_EQ(info.MinZoom, 2);
  EXPECT_EQ(info.MaxZoom, 6);
  ASSERT_TRUE(info.Bounds);
  EXPECT_EQ(*info.Bounds, (TGeoRect{-10.5, 40, 5.25, 52}));

  TSettings settings = WithUrl("mbtiles://" + file);
  settings.MaxZoom = 4;
  settings.Bounds = TGeoRect{0, 45, 5, 50};
  info = TileSourceInfoOf(settings);
  EXPECT_EQ(info.MinZoom, 2);
  EXPECT_EQ(info.MaxZoom, 4);
  EXPECT_EQ(*info.Bounds, (TGeoRect{0, 45, 5, 50}));

  // Odd metadata is left out rather than refused: the tiles can still be drawn.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE metadata SET value = 'x' WHERE name = 'maxzoom';"
                         "UPDATE metadata SET value = '10,0,5,1' WHERE name = 'bounds';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  info = TileSourceInfoOf(WithUrl("mbtiles://" + file));
  EXPECT_EQ(info.MinZoom, 2);
  EXPECT_EQ(info.MaxZoom, kMaxDepth);
  EXPECT_FALSE(info.Bounds);

  settings = WithUrl("http://tiles.invalid/{z}/{x}/{y}.png");
  settings.ZoomOffset = -1;
  info = TileSourceInfoOf(settings);
  EXPECT_EQ(info.MinZoom, 1);  // zoom 0 would be the service's -1
  EXPECT_NE(info.CacheKey, TileSourceInfoOf(WithUrl(settings.TileUrl)).CacheKey);
}

// Only {z} moves with the offset: the column and both row forms stay the tile's.
TEST(TileSourceInfo, TheZoomOffsetMovesOnlyTheServicesZoom) {
  TSettings settings = WithUrl("http://tiles.invalid/{z}/{x}/{y}/{-y}.png");
  settings.ZoomOffset = -1;
  EXPECT_EQ(TileUrlForm(settings)(TTileId::AtDepth(3, 5, 2)), "http://tiles.invalid/2/5/2/5.png");
  settings.ZoomOffset = 2;
  EXPECT_EQ(TileUrlForm(settings)(TTileId::AtDepth(3, 5, 2)), "http://tiles.invalid/5/5/2/5.png");
  settings.ZoomOffset.reset();
  EXPECT_EQ(TileUrlForm(settings)(TTileId::AtDepth(3, 5, 2)), "http://tiles.invalid/3/5/2/5.png");
}

}  // namespace
}  // namespace satview::test
