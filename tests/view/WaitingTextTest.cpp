/*
 * Checks the status text for a slow fill and the name of the peer it waits for. PeerOfSettings
 * derives that name from the settings, and WaitingText joins a peer, the progress and the seconds
 * into one line.
 */
#include <gtest/gtest.h>

#include "view/MapViewport.h"

using namespace satview;

namespace {

TEST(WaitingText, NamesThePeerAndTheWait) {
  using std::chrono::seconds;
  EXPECT_EQ(WaitingText("0 of 6 tiles", "proxy 127.0.0.1:3128", seconds(12)),
            "0 of 6 tiles, waiting for proxy 127.0.0.1:3128, 12 s");
  // Empty progress drops its comma as well, and an empty peer, as in the next check, leaves just
  // "waiting" and the time.
  EXPECT_EQ(WaitingText("", "tile server 127.0.0.1:8081", seconds(2)),
            "waiting for tile server 127.0.0.1:8081, 2 s");
  EXPECT_EQ(WaitingText("3 of 20 tiles", "", seconds(30)), "3 of 20 tiles, waiting, 30 s");
}

TEST(PeerOfSettings, IsTheProxyElseTheTileServer) {
  const struct {
    const char* name;
    TSettings settings;
    const char* peer;
  } cases[] = {
      {"a proxy",
       [] {
         TSettings s;
         // A tile server is set too, so this row shows that the proxy takes precedence.
         s.TileServerHost = "tiles.invalid";
         s.ProxyServer = "127.0.0.1";
         s.ProxyPort = 3128;
         return s;
       }(),
       "proxy 127.0.0.1:3128"},
      {"an IPv6 proxy",
       [] {
         TSettings s;
         // The IPv6 address is put in brackets so that its colons stay apart from the one before
         // the port.
         s.ProxyServer = "::1";
         s.ProxyPort = 8080;
         return s;
       }(),
       "proxy [::1]:8080"},
      {"the tile server host",
       [] {
         TSettings s;
         s.TileServerHost = "127.0.0.1:8081";
         return s;
       }(),
       "tile server 127.0.0.1:8081"},
      {"a template",
       [] {
         TSettings s;
         // Only host and port are taken from the template; scheme and path are dropped.
         s.TileUrl = "https://a.tiles.invalid:8443/{z}/{x}/{y}.jpg";
         return s;
       }(),
       "tile server a.tiles.invalid:8443"},
      {"a folder of tiles",
       [] {
         TSettings s;
         // A file URL involves no server, so the peer is empty.
         s.TileUrl = "file:///srv/tiles/{z}/{x}/{y}.jpg";
         return s;
       }(),
       ""},
      {"nothing", TSettings{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PeerOfSettings(c.settings), c.peer);
  }
}

}  // namespace
