#include <gtest/gtest.h>

#include "UnitGMaps/Settings.h"
#include "UnitGMaps/TileDownload.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "tests/support/Processes.h"

namespace {

// The whole road of a tile: the real proxy with Basic authentication in front
// of the project's tile server, both on loopback ports of this run.
TEST(DownloadTileIntegration, ThroughTinyproxyToTheTileServer) {
  satview::test::TileServerProcess server(SATVIEW_TILESERVER_PATH);
  satview::test::TinyproxyProcess proxy;
  const struct {
    const char* name;
    bool right_password;
    bool result;
    int width;
  } rows[] = {
      {"right password", true, true, 256},
      {"wrong password", false, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TSettings settings = proxy.SettingsFor(server.HostPort());
    if (!row.right_password) settings.ProxyPassword = "not-" + proxy.Password();
    InstallSettings(settings);
    TJPEGImage image;
    EXPECT_EQ(DownloadTile(image, 7, 6, 16), row.result);
    EXPECT_EQ(image.Width(), row.width);
    EXPECT_EQ(image.Height(), row.width);
    if (row.result) {
      TBitmap picture;
      picture.SetWidth(256);
      picture.SetHeight(256);
      EXPECT_NO_THROW(picture.Canvas().Draw(0, 0, image));
    }
  }
}

}  // namespace
