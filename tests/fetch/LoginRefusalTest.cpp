// A refused login costs a fill one request, on either client: the proxy (or
// the service) that refused the credentials is asked nothing more until the
// next fill, and every further tile is missing with the same reason.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fetch/CurlEndpoint.h"
#include "fetch/HttpEndpoint.h"
#include "tests/support/ScriptedPeer.h"
#include "tiles/TileAddress.h"

namespace satview::test {
namespace {

constexpr char kPassword[] = "login-secret-Pw9";

// The tile host is only a name in the request: the connection goes to the scripted proxy, whose
// refusal ends the fetch.
std::unique_ptr<TTileSource> Fixed(const ScriptedPeer& proxy) {
  THttpEndpointSettings settings;
  settings.Url = [](const TTileId& tile) {
    return TileKeyUrl("tiles.example", tile.Depth(), tile.X, tile.Y);
  };
  settings.Proxy = {"127.0.0.1", proxy.Port(), true, "user", kPassword};
  return std::make_unique<THttpEndpoint>(settings);
}

// The address is plain http, so the proxy gets the tile request itself and no CONNECT; its refusal
// is then worded "answered", as in the other client's rows. Offering Basic alone lets libcurl send
// the login with its first request, where Any would first spend one on learning the scheme.
std::unique_ptr<TTileSource> Curl(const ScriptedPeer& proxy) {
  TCurlEndpointSettings settings;
  settings.Url = [](const TTileId& tile) {
    return "http://tiles.example/" + std::to_string(tile.X) + ".png";
  };
  settings.Proxy = TCurlProxy{"http", "127.0.0.1", proxy.Port(), "user", kPassword, TProxyAuthScheme::Basic};
  return MakeCurlEndpoint(settings);
}

TEST(LoginRefusal, AFillAsksOnceAfterARefusedLogin) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<TTileSource>(const ScriptedPeer&)> make;
    std::string answer;
    std::string reason;  // after "proxy HOST:PORT answered "
  } rows[] = {
      {"the fixed exchange, a 407", Fixed,
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
       "realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
       "407 Proxy Authentication Required (check ProxyUsername and ProxyPassword)"},
      {"the fixed exchange, a proxy's 401", Fixed, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
       "401 Unauthorized (check ProxyUsername and ProxyPassword)"},
      {"libcurl, a 407", Curl,
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
       "realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
       "407 Proxy Authentication Required (check ProxyUsername and ProxyPassword)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Closing after each answer makes a further request open a new connection, so the proxy's
    // connection count stands for the number of requests.
    ScriptedPeer proxy(ScriptedAnswer{row.answer, ScriptedAnswer::Then::Close});
    const std::unique_ptr<TTileSource> source = row.make(proxy);
    // One source serves both fills, so the refusal kept from the first must be dropped for the
    // second. The running total is 1 after fill 1 and 2 after fill 2; a total still at 1 would
    // mean the login was never tried again.
    for (int fill = 1; fill <= 2; ++fill) {
      // Prepare marks the start of a fill and lets the proxy be asked once more.
      source->Prepare({}, {});
      // Tile 0 meets the refusal; tiles 1 and 2 must fail with the same reason and party without a
      // connection.
      for (int x = 0; x < 3; ++x) {
        const TTileAnswer answer = source->Fetch(TTileRequest{TTileId::AtDepth(3, x, 2), {}, {}});
        ASSERT_TRUE(answer.Failure);
        EXPECT_EQ(answer.Failure->Reason, "proxy " + proxy.HostPort() + " answered " + row.reason);
        EXPECT_EQ(answer.Failure->Party, TFailureParty::Proxy);
      }
      // One login per fill.
      EXPECT_EQ(proxy.Connections(), static_cast<size_t>(fill));
    }
  }
}

}  // namespace
}  // namespace satview::test
