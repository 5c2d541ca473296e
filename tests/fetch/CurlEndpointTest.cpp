// The libcurl endpoint against scripted peers on loopback: what arrives, the
// house's limits and reasons, and what a fill remembers of its peers.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "fetch/BodyLimits.h"
#include "fetch/CurlEndpoint.h"
#include "tests/support/Processes.h"
#include "tests/support/ScriptedPeer.h"

namespace satview::test {
namespace {

using namespace std::chrono_literals;

// Builds a complete 200 answer. Content-Length is computed from the body, so the client can tell
// where the tile ends even if the connection stays open. Text in extra is spliced in between
// header lines, so each line in it has to bring its own CRLF.
std::string Ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=60\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Settings for a tile server at hostPort. The lambda copies hostPort because it is called after
// this function has returned. The default tile of Ask, depth 2 with X and Y 1, gives the path
// /2/1/1.png, which the first test compares literally.
TCurlEndpointSettings SettingsFor(const std::string& hostPort) {
  TCurlEndpointSettings settings;
  settings.Url = [hostPort](const TTileId& tile) {
    return "http://" + hostPort + "/" + std::to_string(tile.Depth()) + "/" + std::to_string(tile.X) + "/" +
           std::to_string(tile.Y) + ".png";
  };
  settings.UserAgent = "satview-test";
  // These bounds turn a stuck peer into a failed fetch instead of a hanging test. The test that
  // measures timeouts sets its own Total.
  settings.Timeouts.Connect = 5s;
  settings.Timeouts.Total = 10s;
  return settings;
}

// Tests that fetch repeatedly vary x, so that a later answer is about the peer and not about a
// tile that was already asked for.
TTileRequest Ask(int x = 1) { return TTileRequest{TTileId::AtDepth(2, x, 1), {}, {}}; }

TEST(CurlEndpoint, ATileArrivesWithItsTypeAndFreshnessAndTheRequestCarriesOurHeaders) {
  ScriptedPeer peer(ScriptedAnswer{Ok("tile-bytes"), ScriptedAnswer::Then::Close});
  TCurlEndpointSettings settings = SettingsFor(peer.HostPort());
  settings.Headers = {{"X-Api-Key", "k-123"}};
  // Declared outside the block so that it outlives the endpoint: the checks below read the answer
  // and the peer's record after the endpoint has been destroyed.
  TTileAnswer answer;
  {
    const auto endpoint = MakeCurlEndpoint(settings);
    answer = endpoint->Fetch(Ask());
  }
  // The streamed reason is evaluated only when the assertion fails, which is when Failure holds a
  // value to dereference.
  ASSERT_FALSE(answer.Failure) << answer.Failure->Reason;
  EXPECT_TRUE(answer.Arrived);
  EXPECT_TRUE(answer.Complete);
  EXPECT_EQ(answer.Body, "tile-bytes");
  EXPECT_EQ(answer.MediaType, "image/png");
  ASSERT_EQ(answer.Freshness.size(), 1u);
  EXPECT_EQ(answer.Freshness[0].second, "max-age=60");
  // The whole request is compared byte for byte, so a header that is added, dropped or moved fails
  // here. The configured X-Api-Key comes after the endpoint's own headers.
  EXPECT_EQ(peer.Received(), "GET /2/1/1.png HTTP/1.1\r\nHost: " + peer.HostPort() +
                                 "\r\nContent-Type: text/html\r\nAccept: text/html, */*\r\nUser-Agent: "
                                 "satview-test\r\nX-Api-Key: k-123\r\n\r\n");
}

TEST(CurlEndpoint, EveryAnswerWithoutATileHasTheHouseReason) {
  // 150 bytes exceed the limit of 100 that the two body rows set. The chunked row spells the same
  // size in hexadecimal: 96 is 9 * 16 + 6 = 150.
  const std::string many(150, 'x');
  // 120 numbered headers plus Content-Length pass the limit of 100 lines. The rest is a
  // well-formed 200 with a one-byte body, so the number of lines is the only reason left to refuse
  // it.
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 120; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
  manyHeaders += "Content-Length: 1\r\n\r\nx";
  // The announced row states its 150 bytes in Content-Length, while the chunked row gives no
  // total, so its excess shows only as the chunks are read. The long header row carries 70 * 1024
  // = 71680 characters against a bound of 65536.
  const struct {
    const char* name;
    std::string bytes;
    // Becomes MaxBodySize for the row. Rows about something else pass kTileMaxBodySize, so that
    // the body limit does not decide their outcome.
    uint64_t limit;
    TFailureParty party;
    std::string reason;  // after "tile server HOST:PORT"
  } rows[] = {
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", kTileMaxBodySize, TFailureParty::Server,
       " answered 404 Not Found"},
      {"a 204", "HTTP/1.1 204 No Content\r\n\r\n", kTileMaxBodySize, TFailureParty::Server,
       " answered 204 (only 200 brings a tile)"},
      {"a 200 with a Location", "HTTP/1.1 200 OK\r\nLocation: /x\r\nContent-Length: 1\r\n\r\nx",
       kTileMaxBodySize, TFailureParty::Server, " answered 200 OK with a Location header"},
      {"a redirect not followed", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
       kTileMaxBodySize, TFailureParty::Server, " answered 302 Found"},
      {"a body over the limit, announced", Ok(many), 100, TFailureParty::Limit,
       ": answer too large (over 100 bytes)"},
      {"a body over the limit, chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n96\r\n" + many + "\r\n0\r\n\r\n", 100,
       TFailureParty::Limit, ": answer too large (over 100 bytes)"},
      {"too many header lines", manyHeaders, kTileMaxBodySize, TFailureParty::Limit,
       ": too many header lines (over 100)"},
      {"a header line too long", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       kTileMaxBodySize, TFailureParty::Limit, ": header line too long (over 64 KiB)"},
      {"a close before the status line", "", kTileMaxBodySize, TFailureParty::Network,
       ": the connection was closed before a status line"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new peer per row, since each is scripted with one answer, and the reason has to name that
    // peer's own port.
    ScriptedPeer peer(ScriptedAnswer{row.bytes, ScriptedAnswer::Then::Close});
    TCurlEndpointSettings settings = SettingsFor(peer.HostPort());
    settings.Limits.MaxBodySize = row.limit;
    const auto endpoint = MakeCurlEndpoint(settings);
    const TTileAnswer answer = endpoint->Fetch(Ask());
    EXPECT_FALSE(answer.Arrived);
    // Has to come before the dereferences below. A failed ASSERT leaves the whole test, so the
    // remaining rows are not run.
    ASSERT_TRUE(answer.Failure);
    EXPECT_EQ(answer.Failure->Reason, "tile server " + peer.HostPort() + row.reason);
    EXPECT_EQ(answer.Failure->Party, row.party);
  }
}

TEST(CurlEndpoint, AServerThatCutsATileShortGivesWhatCame) {
  // Ten bytes are promised and three are sent before the close. Such a tile counts as arrived but
  // not complete, and the part that came is kept in Body, unlike the refused answers above, where
  // Arrived is false.
  ScriptedPeer peer(
      ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ScriptedAnswer::Then::Close});
  const auto endpoint = MakeCurlEndpoint(SettingsFor(peer.HostPort()));
  const TTileAnswer answer = endpoint->Fetch(Ask());
  EXPECT_TRUE(answer.Arrived);
  EXPECT_FALSE(answer.Complete);
  EXPECT_EQ(answer.Body, "abc");
}

TEST(CurlEndpoint, NamesUnderInvalidAreNeverLookedUpAndProxyVariablesNeverRead) {
  ScriptedPeer decoy(ScriptedAnswer{Ok("from the decoy"), ScriptedAnswer::Then::Close});
  ScriptedPeer server(ScriptedAnswer{Ok("tile"), ScriptedAnswer::Then::Close});
  const std::string decoyUrl = "http://" + decoy.HostPort();
  // Set before either endpoint is made, so the variables would be seen whether they were read at
  // creation or during the fetch. The last argument overwrites values inherited from the
  // environment.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"})
    setenv(name, decoyUrl.c_str(), 1);
  const auto endpoint = MakeCurlEndpoint(SettingsFor(server.HostPort()));
  const TTileAnswer answer = endpoint->Fetch(Ask());
  // The top-level name invalid is reserved and never resolves. Had a proxy variable been honoured,
  // the request would have gone to the decoy instead of failing.
  TCurlEndpointSettings invalid = SettingsFor("tiles.example.invalid:80");
  const auto nowhere = MakeCurlEndpoint(invalid);
  const TTileAnswer none = nowhere->Fetch(Ask());
  // Cleared before the first assertion, because a failing ASSERT returns at once and would leave
  // the variables set for later tests in this process.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  EXPECT_EQ(answer.Body, "tile");
  EXPECT_EQ(decoy.Connections(), 0u);
  ASSERT_TRUE(none.Failure);
  EXPECT_EQ(none.Failure->Reason,
            "tile server tiles.example.invalid:80: cannot resolve tiles.example.invalid");
  EXPECT_EQ(none.Failure->Party, TFailureParty::Network);
}

TEST(CurlEndpoint, ARefusedConnectionNamesThePeer) {
  // The test relies on nothing listening on this port when Fetch connects.
  const uint16_t port = FreeLoopbackPort();
  const auto endpoint = MakeCurlEndpoint(SettingsFor("127.0.0.1:" + std::to_string(port)));
  const TTileAnswer answer = endpoint->Fetch(Ask());
  ASSERT_TRUE(answer.Failure);
  EXPECT_EQ(answer.Failure->Reason,
            "tile server 127.0.0.1:" + std::to_string(port) + " refused the connection");
  EXPECT_EQ(answer.Failure->Party, TFailureParty::Network);
}

// The bounds are the smallest libcurl takes; the peers stay silent or
// trickle for longer.
TEST(CurlEndpoint, ASilentOrTricklingPeerCostsAFillOneBound) {
  const struct {
    const char* name;
    ScriptedAnswer script;
    std::string reason;
    std::string skipped;
  } rows[] = {
      {"silent", ScriptedAnswer{"", ScriptedAnswer::Then::KeepOpen, true},
       ": timed out after 1 s waiting for the answer", "did not answer earlier in this fill"},
      {"trickling", ScriptedAnswer{Ok(std::string(200, 'x')), ScriptedAnswer::Then::Close, false, 400ms},
       ": sent fewer than 100 bytes in 1 s: too slow",
       "was too slow to answer within the time limit earlier in this fill"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(row.script);
    TCurlEndpointSettings settings = SettingsFor(peer.HostPort());
    settings.Timeouts.Total = 1s;
    settings.LowSpeed = TLowSpeedBound{100, 1s};
    // With Total at 1 s the trickling peer would hit the overall timeout first. 20 s leaves the
    // low speed bound, fewer than 100 bytes in 1 s, to end the transfer and supply the reason.
    if (std::string(row.name) == "trickling") settings.Timeouts.Total = 20s;
    const auto endpoint = MakeCurlEndpoint(settings);
    // Prepare starts a fill. What the endpoint learns about a peer holds until the next Prepare,
    // so both fetches below belong to one fill.
    endpoint->Prepare({}, {});
    const TTileAnswer first = endpoint->Fetch(Ask(1));
    const TTileAnswer second = endpoint->Fetch(Ask(2));
    ASSERT_TRUE(first.Failure);
    EXPECT_EQ(first.Failure->Reason, "tile server " + peer.HostPort() + row.reason);
    ASSERT_TRUE(second.Failure);
    EXPECT_EQ(second.Failure->Reason, "skipped: " + peer.HostPort() + " " + row.skipped);
    // The second fetch failed from memory: it reports a skip and opened no connection.
    EXPECT_EQ(peer.Connections(), 1u);
    // The next fill asks again.
    endpoint->Prepare({}, {});
    (void)endpoint->Fetch(Ask(3));
    EXPECT_EQ(peer.Connections(), 2u);
  }
}

TEST(CurlEndpoint, RedirectsAreFollowedWithinTheirRules) {
  int hops = 0;
  // Answers by path. Calling rfind with position 0 can match only at the start, so each test asks
  // whether the request begins with that text. A path not listed, here /start, is sent on to
  // /final.
  ScriptedPeer peer([&](const std::string& request) {
    if (request.rfind("GET /loop", 0) == 0) {
      ++hops;
      return ScriptedAnswer{"HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"};
    }
    if (request.rfind("GET /ftp", 0) == 0)
      return ScriptedAnswer{
          "HTTP/1.1 301 Moved Permanently\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n"};
    if (request.rfind("GET /final", 0) == 0) return ScriptedAnswer{Ok("moved tile")};
    return ScriptedAnswer{"HTTP/1.1 301 Moved Permanently\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n"};
  });
  const std::string base = "http://" + peer.HostPort();
  const struct {
    const char* path;
    std::string body;    // empty: no tile
    std::string reason;  // after "tile server HOST:PORT answered "
  } rows[] = {
      {"/start", "moved tile", ""},
      {"/loop", "", "302 Found"},
      {"/ftp", "", "301 Moved Permanently, redirecting to a scheme other than http and https"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    TCurlEndpointSettings settings = SettingsFor(peer.HostPort());
    // The row's address is returned whatever the tile, and url is a copy held by the lambda.
    settings.Url = [url = base + row.path](const TTileId&) { return url; };
    // Only /loop reaches this bound. Its last 302 is then reported like any other refusal, hence
    // the plain "302 Found" in its row.
    settings.MaxRedirects = 5;
    const auto endpoint = MakeCurlEndpoint(settings);
    const TTileAnswer answer = endpoint->Fetch(Ask());
    EXPECT_EQ(answer.Body, row.body);
    if (row.body.empty()) {
      ASSERT_TRUE(answer.Failure);
      EXPECT_EQ(answer.Failure->Reason, "tile server " + peer.HostPort() + " answered " + row.reason);
    }
  }
  EXPECT_EQ(hops, 6);  // the first ask and five redirects
}

TEST(CurlEndpoint, RetryAfterIsWaitedOutOnceWithinTheBound) {
  const struct {
    const char* name;
    std::string retryAfter;
    // What the Wait hook is expected to receive: 3 s compares equal to 3000 ms, and an empty list
    // means the endpoint gave up without waiting.
    std::vector<std::chrono::milliseconds> waits;
    size_t asked;
    bool arrives;
  } rows[] = {
      {"seconds within the bound", "3", {3s}, 2, true},
      {"beyond the bound", "60", {}, 1, false},
      {"no number", "soon", {}, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int asked = 0;
    ScriptedPeer peer([&](const std::string&) {
      // The increment yields the old value, so the first request gets the 503 and later ones get
      // the tile. A row that does not retry therefore ends with asked at 1.
      if (asked++ == 0)
        return ScriptedAnswer{"HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + row.retryAfter +
                              "\r\nContent-Length: 0\r\n\r\n"};
      return ScriptedAnswer{Ok("later")};
    });
    TCurlEndpointSettings settings = SettingsFor(peer.HostPort());
    std::vector<std::chrono::milliseconds> waits;
    // Replaces real waiting: the hook records the duration and returns at once, so the 3 s row
    // costs no time.
    settings.Wait = [&](std::chrono::milliseconds wait, std::stop_token) {
      waits.push_back(wait);
      return true;
    };
    const auto endpoint = MakeCurlEndpoint(settings);
    const TTileAnswer answer = endpoint->Fetch(Ask());
    EXPECT_EQ(waits, row.waits);
    EXPECT_EQ(static_cast<size_t>(asked), row.asked);
    EXPECT_EQ(answer.Arrived, row.arrives);
    if (!row.arrives) {
      ASSERT_TRUE(answer.Failure);
      EXPECT_EQ(answer.Failure->Reason,
                "tile server " + peer.HostPort() + " answered 503 Service Unavailable");
    }
  }
}

// Through a plain proxy, whose refusal is it? squid marks its own errors
// even though it adds Via to them.
TEST(CurlEndpoint, AProxysOwnErrorNamesTheProxy) {
  const struct {
    const char* name;
    std::string headers;
    // True when the refusal is the proxy's own. Via alone points to the server behind it, an error
    // mark beside Via points to the proxy, and without Via nothing shows that the answer was
    // forwarded.
    bool proxys;
  } rows[] = {
      {"forwarded from the server", "Via: 1.1 squid\r\n", false},
      {"squid's own", "Via: 1.1 squid\r\nX-Squid-Error: ERR_CONNECT_FAIL 111\r\n", true},
      {"a standard proxy status", "Via: 1.1 p\r\nProxy-Status: p; error=connection_refused\r\n", true},
      {"no Via at all", "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer proxy(ScriptedAnswer{"HTTP/1.1 503 Service Unavailable\r\n" + row.headers +
                                      "Content-Length: 0\r\nConnection: close\r\n\r\n"});
    // This name is not contacted directly, as the request goes to the proxy on loopback. It
    // appears in the reason when the server is blamed.
    TCurlEndpointSettings settings = SettingsFor("tiles.example:80");
    settings.Proxy = TCurlProxy{"http", "127.0.0.1", proxy.Port(), "", "", TProxyAuthScheme::Basic};
    const auto endpoint = MakeCurlEndpoint(settings);
    const TTileAnswer answer = endpoint->Fetch(Ask());
    ASSERT_TRUE(answer.Failure);
    EXPECT_EQ(answer.Failure->Reason,
              (row.proxys ? "proxy " + proxy.HostPort() : std::string("tile server tiles.example:80")) +
                  " answered 503 Service Unavailable");
    EXPECT_EQ(answer.Failure->Party, row.proxys ? TFailureParty::Proxy : TFailureParty::Server);
  }
}

// A proxy that refuses the credentials is asked once per fill, and the
// reason says which scheme it wanted.
TEST(CurlEndpoint, ARefusedProxyLoginEndsTheFillsAsking) {
  const struct {
    const char* name;
    std::string offer;
    TProxyAuthScheme configured;
    // Ends the reason. If the proxy offers a scheme other than the configured one, the hint names
    // the setting to change; if the schemes agree, the credentials are suspected.
    std::string hint;
  } rows[] = {
      {"another scheme", "Digest realm=\"x\", nonce=\"abc\"", TProxyAuthScheme::Basic,
       ": the proxy asks for Digest; set ProxyAuth=digest"},
      {"the configured one", "Basic realm=\"x\"", TProxyAuthScheme::Basic,
       " (check ProxyUsername and ProxyPassword)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer proxy(ScriptedAnswer{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " +
                                          row.offer + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                      ScriptedAnswer::Then::Close});
    TCurlEndpointSettings settings = SettingsFor("tiles.example:80");
    settings.Proxy = TCurlProxy{"http", "127.0.0.1", proxy.Port(), "user", "secret-pw-123", row.configured};
    const auto endpoint = MakeCurlEndpoint(settings);
    endpoint->Prepare({}, {});
    std::vector<TTileAnswer> answers;
    // Three different tiles share one fill. The first refusal is remembered, so the other two
    // return the same 407 reason without connecting, not a "skipped" text as for a silent peer.
    for (int x = 0; x < 3; ++x) answers.push_back(endpoint->Fetch(Ask(x)));
    EXPECT_EQ(proxy.Connections(), 1u);
    for (const TTileAnswer& answer : answers) {
      ASSERT_TRUE(answer.Failure);
      EXPECT_EQ(answer.Failure->Reason,
                "proxy " + proxy.HostPort() + " answered 407 Proxy Authentication Required" + row.hint);
      EXPECT_EQ(answer.Failure->Party, TFailureParty::Proxy);
      EXPECT_EQ(answer.Failure->Reason.find("secret-pw-123"), std::string::npos);
    }
    // Basic credentials travel base64-encoded, so the password must not appear in plain form even
    // in a request that carries the login.
    EXPECT_EQ(proxy.Received().find("secret-pw-123"), std::string::npos);
  }
}

}  // namespace
}  // namespace satview::test
