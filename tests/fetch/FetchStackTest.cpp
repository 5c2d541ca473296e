#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UnitGMaps/AreaFill.h"
#include "UnitGMaps/Settings.h"
#include "UnitGMaps/TilePainter.h"
#include "UnitGMaps/TileStack.h"
#include "fetch/TileSource.h"
#include "platform/Graphics.h"
#include "tests/fetch/TrackedHeap.h"
#include "tests/support/Processes.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestJpeg.h"

namespace satview::test {
namespace {

std::string Answer200(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string Tile() {
  return EncodeTestJpeg(256, 256, [](int i, int j) { return static_cast<uint32_t>(i << 16 | j << 8 | 40); });
}

// Long enough to live on the heap, not inside the string object.
constexpr char kSecret[] = "proxy-secret-Jq4r7Tz2Wm9x";

// The stack keeps the one copy of the proxy password the fetches need, and a
// fill through the cache and several connections leaves no other behind.
TEST(TileStack, HoldsOneCopyOfThePassword) {
  const std::string tile = Answer200(Tile());
  // The peer plays the proxy: every tile is answered.
  ScriptedPeer proxy([&](const std::string&) { return ScriptedAnswer{tile}; });
  TempDir dir;
  TSettings settings;
  settings.TileServerHost = "tiles.test";
  settings.ProxyServer = "127.0.0.1";
  settings.ProxyPort = proxy.Port();
  settings.ProxyUsername = "fill-user";
  settings.ProxyPassword = kSecret;
  TFillSettings fill;
  fill.Connections = 3;
  fill.PauseMs = 0;
  fill.CacheFolder = dir.Path().string();
  {
    TTileStack stack(settings, fill);
    // The caller's copy is overwritten in place: what is left is the stack's.
    settings.ProxyPassword.assign(settings.ProxyPassword.size(), '*');
    EXPECT_EQ(LiveBlocksHolding(kSecret), 1);

    TBitmap picture;
    picture.SetWidth(300);
    picture.SetHeight(200);
    TFillProgress last;
    TFillContext context;
    context.Stack = &stack;
    context.Observer = [&](const TFillProgress& p) { last = p; };
    ShowGeoRect(picture, {-20, -15, 20, 30}, context);
    EXPECT_EQ(last.Requested, last.Total);
    EXPECT_GT(last.Drawn, 0);
    EXPECT_EQ(LiveBlocksHolding(kSecret), 1);
  }
  EXPECT_EQ(LiveBlocksHolding(kSecret), 0);
}

// Which party kept each tile away, in the reason's words.
TEST(HttpEndpoint, EveryFailureNamesItsParty) {
  ScriptedPeer notFound(ScriptedAnswer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
  uint16_t closedPort = 0;
  {
    ScriptedPeer gone(ScriptedAnswer{""});
    closedPort = gone.Port();
  }
  const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
  struct TRow {
    const char* Name;
    std::string Host;
    std::string Proxy;  // host:port; empty: none
    TFailureParty Party;
    std::string Reason;
  };
  const TRow rows[] = {
      {"the server answers 404", notFound.HostPort(), "", TFailureParty::Server,
       "tile server " + notFound.HostPort() + " answered 404 Not Found"},
      {"nobody listens at the server", closed, "", TFailureParty::Network,
       "tile server " + closed + " refused the connection"},
      {"nobody listens at the proxy", "tiles.test", closed, TFailureParty::Proxy,
       "proxy " + closed + " refused the connection"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TSettings settings;
    settings.TileServerHost = row.Host;
    if (!row.Proxy.empty()) {
      settings.ProxyServer = "127.0.0.1";
      settings.ProxyPort = closedPort;
    }
    TTileStack stack(settings);
    const TTileAnswer answer = stack.Source().Fetch({TTileId{16, 7, 6}, {}, {}});
    EXPECT_FALSE(answer.Arrived);
    ASSERT_TRUE(answer.Failure);
    EXPECT_EQ(answer.Failure->Party, row.Party);
    EXPECT_EQ(answer.Failure->Reason, row.Reason);
  }
}

// Something that fails on this machine during the exchange (here memory for
// the body) is told as what it was, not as an answer of the server.
TEST(HttpEndpoint, AFailureHereIsNamedAsSuch) {
  const std::string big = Answer200(std::string(4 << 20, 'x'));
  ScriptedPeer server(ScriptedAnswer{big});
  TSettings settings;
  settings.TileServerHost = server.HostPort();
  TTileStack stack(settings);
  TTileAnswer answer;
  {
    const TFailLargeAllocations fail(1 << 20);
    answer = stack.Source().Fetch({TTileId{16, 7, 6}, {}, {}});
  }
  EXPECT_FALSE(answer.Arrived);
  ASSERT_TRUE(answer.Failure);
  EXPECT_EQ(answer.Failure->Party, TFailureParty::Local);
  EXPECT_EQ(answer.Failure->Reason, "fetching from tile server " + server.HostPort() + " failed: std::bad_alloc");
}

}  // namespace
}  // namespace satview::test
