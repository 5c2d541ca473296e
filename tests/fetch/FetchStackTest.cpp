#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fetch/TileSource.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "render/TilePainter.h"
#include "settings/Settings.h"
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

// With the specified settings (a connection per tile), the connection for the
// tile a fill expects next is opened while it pauses: the proxy has it before
// the request, and the request on it is byte for byte that of a connection
// opened at the fetch. One the peer dropped meanwhile is not used: the fetch
// connects anew and meets what any fetch would.
TEST(HttpEndpoint, ConnectsAheadForTheTileExpectedNext) {
  const std::string tile = Answer200(Tile());
  const auto answerTile = [&](const std::string&) { return ScriptedAnswer{tile}; };
  const auto settingsFor = [](uint16_t proxyPort) {
    TSettings settings;
    settings.TileServerHost = "tiles.test";
    settings.ProxyServer = "127.0.0.1";
    settings.ProxyPort = proxyPort;
    settings.ProxyUsername = "fill-user";
    settings.ProxyPassword = "fill-password";
    return settings;
  };
  const auto waitUntil = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  const TTileId id{16, 7, 6};
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };

  ScriptedPeer atFetch(answerTile);
  TTileStack plain(settingsFor(atFetch.Port()));
  const auto asked = std::chrono::steady_clock::now();
  const TTileAnswer first = plain.Source().Fetch({id, {}, {}});
  EXPECT_TRUE(first.Arrived);
  // When its last byte came, which the pause after it counts from.
  EXPECT_GE(first.Received, asked);
  EXPECT_LE(first.Received, std::chrono::steady_clock::now());

  ScriptedPeer proxy(answerTile);
  TTileStack ahead(settingsFor(proxy.Port()));
  ahead.Source().Expect(id, soon());
  ASSERT_TRUE(waitUntil([&] { return proxy.Connections() == 1; }));
  EXPECT_TRUE(ahead.Source().Fetch({id, {}, {}}).Arrived);
  EXPECT_EQ(proxy.Connections(), 1u);
  EXPECT_EQ(proxy.Received(0), atFetch.Received(0));

  auto going = std::make_unique<ScriptedPeer>(answerTile);
  const uint16_t port = going->Port();
  TTileStack dropped(settingsFor(port));
  dropped.Source().Expect(id, soon());
  ASSERT_TRUE(waitUntil([&] { return going->Connections() == 1; }));
  going.reset();  // the peer goes, and the connection it had accepted with it
  const TTileAnswer answer = dropped.Source().Fetch({id, {}, {}});
  TTileStack fresh(settingsFor(port));
  const TTileAnswer expected = fresh.Source().Fetch({id, {}, {}});
  ASSERT_TRUE(answer.Failure);
  ASSERT_TRUE(expected.Failure);
  EXPECT_EQ(answer.Failure->Reason, expected.Failure->Reason);
  EXPECT_EQ(answer.Failure->Reason, "proxy 127.0.0.1:" + std::to_string(port) + " refused the connection");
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
  EXPECT_EQ(answer.Failure->Reason,
            "fetching from tile server " + server.HostPort() + " failed: std::bad_alloc");
}

}  // namespace
}  // namespace satview::test
