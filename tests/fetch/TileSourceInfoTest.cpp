#include <gtest/gtest.h>

#include <string>

#include "fetch/TileSourceInfo.h"
#include "fetch/stack/TileStack.h"
#include "settings/Settings.h"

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

}  // namespace
}  // namespace satview::test
