// The libcurl endpoint against real peers on loopback: satview-tileserver
// over HTTPS with a CA made for the run, straight and through tinyproxy's
// CONNECT tunnel; nginx with HTTP/2 in front of it; squid asking for Digest
// or NTLM; dante as a SOCKS5 proxy.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fetch/CurlEndpoint.h"
#include "tests/support/Processes.h"
#include "tests/support/ProxyPeers.h"
#include "tests/support/TestCertificates.h"

namespace satview::test {
namespace {

using namespace std::chrono_literals;

bool IsJpeg(const std::string& body) {
  return body.size() > 3 && static_cast<unsigned char>(body[0]) == 0xFF &&
         static_cast<unsigned char>(body[1]) == 0xD8;
}

// A JPEG tile when reason is empty, else no tile with that reason.
void ExpectTileOrReason(const TTileAnswer& answer, const std::string& reason) {
  if (reason.empty()) {
    ASSERT_FALSE(answer.Failure) << answer.Failure->Reason;
    EXPECT_TRUE(IsJpeg(answer.Body));
  } else {
    ASSERT_TRUE(answer.Failure);
    EXPECT_EQ(answer.Failure->Reason, reason);
    EXPECT_TRUE(answer.Body.empty());
  }
}

TCurlEndpointSettings SettingsFor(const std::string& baseUrl, const std::string& ca) {
  TCurlEndpointSettings settings;
  settings.Url = [baseUrl](const TTileId& tile) {
    return baseUrl + "/tiles/" + std::to_string(tile.Depth()) + "/" + std::to_string(tile.X) + "/" +
           std::to_string(tile.Y) + ".jpg";
  };
  settings.TlsCaFile = ca;
  settings.Timeouts = {10s, 20s};
  return settings;
}

TEST(CurlPeers, OnlyATrustedServerGivesATileStraightOrThroughTheTunnel) {
  TempDir dir;
  const TestPki pki = MakeTestPki(dir.Path(), {"127.0.0.1"});
  const TestPki wrongCa = MakeTestPki(dir.Path(), {"127.0.0.1"});
  TileServerProcess server(SATVIEW_TILESERVER_EXE,
                           {"--tls-cert", pki.certPem.string(), "--tls-key", pki.keyPem.string()});
  ASSERT_TRUE(server.Tls());
  TinyproxyProcess proxy;
  const struct {
    const char* name;
    std::string ca;
    bool proxied;
    std::string password;  // empty: the proxy's own
    std::string reason;    // the start of it; empty: a tile
  } rows[] = {
      {"its CA", pki.caPem.string(), false, "", ""},
      {"its CA, tunnelled", pki.caPem.string(), true, "", ""},
      {"the system's trust store alone", "", false, "",
       "tile server " + server.HostPort() +
           ": certificate not trusted (unable to get local issuer certificate); to trust it, give its CA's "
           "certificate (PEM) with TlsCaFile or --tls-ca-file"},
      {"another CA, tunnelled", wrongCa.caPem.string(), true, "",
       "tile server " + server.HostPort() +
           ": certificate not trusted (unable to get local issuer certificate); to trust it, give its CA's "
           "certificate (PEM) with TlsCaFile or --tls-ca-file"},
      {"a wrong proxy password", pki.caPem.string(), true, "wrong-one",
       "proxy 127.0.0.1:" + std::to_string(proxy.Port()) +
           " refused the tunnel: 401 Unauthorized (check ProxyUsername and ProxyPassword)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TCurlEndpointSettings settings = SettingsFor(server.BaseUrl(), row.ca);
    if (row.proxied) {
      settings.Proxy = TCurlProxy{"http",
                                  "127.0.0.1",
                                  proxy.Port(),
                                  proxy.Username(),
                                  row.password.empty() ? proxy.Password() : row.password,
                                  TProxyAuthScheme::Basic};
    }
    const auto endpoint = MakeCurlEndpoint(settings);
    endpoint->Prepare({}, {});
    const TTileAnswer answer = endpoint->Fetch(TTileRequest{TTileId::AtDepth(2, 1, 1), {}, {}});
    // A refused login is not tried again within the fill.
    const TTileAnswer again = endpoint->Fetch(TTileRequest{TTileId::AtDepth(2, 1, 2), {}, {}});
    EXPECT_EQ(again.Failure.has_value(), !row.reason.empty());
    if (row.reason.empty()) {
      ASSERT_FALSE(answer.Failure) << answer.Failure->Reason;
      EXPECT_TRUE(IsJpeg(answer.Body));
      EXPECT_EQ(answer.MediaType, "image/jpeg");
    } else {
      ASSERT_TRUE(answer.Failure);
      EXPECT_EQ(answer.Failure->Reason.substr(0, row.reason.size()), row.reason) << answer.Failure->Reason;
      EXPECT_EQ(answer.Failure->Reason.find(proxy.Password()), std::string::npos);
      EXPECT_TRUE(answer.Body.empty());
      if (row.password == "wrong-one") EXPECT_EQ(again.Failure->Reason, answer.Failure->Reason);
    }
  }
}

// Asks for count tiles from threads at once, as a fill's prefetcher does;
// returns the failures' reasons.
std::vector<std::string> FetchAtOnce(TTileSource& source, int count, int threads) {
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      for (int i = w; i < count; i += threads) {
        const TTileAnswer answer = source.Fetch(TTileRequest{TTileId::AtDepth(4, i % 16, i / 16), {}, {}});
        std::lock_guard lock(mutex);
        if (answer.Failure)
          failures.push_back(answer.Failure->Reason);
        else if (!IsJpeg(answer.Body))
          failures.push_back("not a JPEG");
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return failures;
}

struct TAccessLog {
  std::set<std::string> Connections;
  std::set<std::string> Protocols;
  int Requests = 0;
};

TAccessLog ReadAccessLog(const std::string& text) {
  TAccessLog log;
  std::istringstream lines(text);
  std::string connection, protocol, uri;
  while (lines >> connection >> protocol >> uri) {
    log.Connections.insert(connection);
    log.Protocols.insert(protocol);
    ++log.Requests;
  }
  return log;
}

// A fill's tiles asked at once share one connection where the server speaks
// HTTP/2, straight or through the proxy's tunnel; HTTP/1.1 takes a
// connection per tile asked at once.
TEST(CurlPeers, TilesAskedAtOnceShareOneHttp2Connection) {
  TempDir dir;
  const TestPki pki = MakeTestPki(dir.Path(), {"127.0.0.1"});
  TileServerProcess tiles(SATVIEW_TILESERVER_EXE);
  TinyproxyProcess proxy;
  const struct {
    const char* name;
    bool http2;
    bool proxied;
    std::string protocol;
    size_t maxConnections;
  } rows[] = {
      {"HTTP/2", true, false, "HTTP/2.0", 1},
      {"HTTP/2 through the tunnel", true, true, "HTTP/2.0", 1},
      {"HTTP/1.1 only", false, false, "HTTP/1.1", 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    NginxProcess nginx(tiles.HostPort(), pki.certPem, pki.keyPem, row.http2);
    TCurlEndpointSettings settings = SettingsFor("https://" + nginx.HostPort(), pki.caPem.string());
    settings.Streams = 8;
    if (row.proxied)
      settings.Proxy = TCurlProxy{"http",           "127.0.0.1",      proxy.Port(),
                                  proxy.Username(), proxy.Password(), TProxyAuthScheme::Basic};
    {
      const auto endpoint = MakeCurlEndpoint(settings);
      EXPECT_EQ(FetchAtOnce(*endpoint, 40, 8), std::vector<std::string>{});
    }
    const TAccessLog log = ReadAccessLog(nginx.ReadLog("access.log"));
    EXPECT_EQ(log.Requests, 40);
    EXPECT_EQ(log.Protocols, std::set<std::string>{row.protocol});
    EXPECT_GE(log.Connections.size(), 1u);
    EXPECT_LE(log.Connections.size(), row.maxConnections);
  }
}

TEST(CurlPeers, RedirectsAndKeyedHeadersAtNginx) {
  TempDir dir;
  const TestPki pki = MakeTestPki(dir.Path(), {"127.0.0.1"});
  TileServerProcess tiles(SATVIEW_TILESERVER_EXE);
  NginxProcess nginx(tiles.HostPort(), pki.certPem, pki.keyPem, true);
  const std::string base = "https://" + nginx.HostPort();
  const struct {
    const char* name;
    std::string prefix;
    THeaderList headers;
    std::string reason;  // empty: a tile
  } rows[] = {
      {"moved", "/moved", {}, ""},
      {"keyed, with the key", "/keyed", {{"X-Api-Key", nginx.ApiKey()}}, ""},
      {"keyed, without it", "/keyed", {}, "tile server " + nginx.HostPort() + " answered 403 Forbidden"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TCurlEndpointSettings settings = SettingsFor(base + row.prefix, pki.caPem.string());
    settings.MaxRedirects = 5;
    settings.Headers = row.headers;
    const auto endpoint = MakeCurlEndpoint(settings);
    const TTileAnswer answer = endpoint->Fetch(TTileRequest{TTileId::AtDepth(2, 1, 1), {}, {}});
    ExpectTileOrReason(answer, row.reason);
    if (answer.Failure) EXPECT_EQ(answer.Failure->Reason.find(nginx.ApiKey()), std::string::npos);
  }
}

// squid asks for Digest: with ProxyAuth=digest the tiles come; with Basic a
// fill costs one refused login, and the reason says what to set.
TEST(CurlPeers, SquidWithDigestCostsAFillOneRefusedLogin) {
  TileServerProcess tiles(SATVIEW_TILESERVER_EXE);
  SquidDigestProcess squid;
  const struct {
    const char* name;
    TProxyAuthScheme auth;
    std::string password;  // empty: squid's own
    std::string reason;    // of every tile; empty: tiles
    // TCP_DENIED/407 lines in squid's log at most: the first tile's
    // challenge (the handle keeps the nonce for the next tiles), or one
    // refused login after its challenge.
    int denied;
  } rows[] = {
      {"digest", TProxyAuthScheme::Digest, "", "", 1},
      {"basic", TProxyAuthScheme::Basic, "",
       "proxy " + squid.HostPort() +
           " answered 407 Proxy Authentication Required: the proxy asks for Digest; set ProxyAuth=digest",
       1},
      {"digest, a wrong password", TProxyAuthScheme::Digest, "wrong-password",
       "proxy " + squid.HostPort() +
           " answered 407 Proxy Authentication Required (check ProxyUsername and ProxyPassword)",
       2},
  };
  int deniedBefore = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TCurlEndpointSettings settings = SettingsFor(tiles.BaseUrl(), "");
    settings.Proxy = TCurlProxy{"http",
                                "127.0.0.1",
                                squid.Port(),
                                squid.Username(),
                                row.password.empty() ? squid.Password() : row.password,
                                row.auth};
    const auto endpoint = MakeCurlEndpoint(settings);
    endpoint->Prepare({}, {});
    std::vector<std::string> reasons;
    int arrived = 0;
    for (int x = 0; x < 5; ++x) {
      const TTileAnswer answer = endpoint->Fetch(TTileRequest{TTileId::AtDepth(3, x, 2), {}, {}});
      if (answer.Failure) {
        reasons.push_back(answer.Failure->Reason);
        EXPECT_EQ(answer.Failure->Reason.find(squid.Password()), std::string::npos);
      } else {
        arrived += IsJpeg(answer.Body);
      }
    }
    if (row.reason.empty()) {
      EXPECT_EQ(arrived, 5);
      EXPECT_TRUE(reasons.empty()) << reasons.front();
    } else {
      EXPECT_EQ(reasons, std::vector<std::string>(5, row.reason));
    }
    // Digest costs a 407 per new connection before the login; a refused one
    // is never repeated within the fill. squid logs a request once it is
    // done, which may be just after our answer.
    auto denied = [&] {
      const std::string log = squid.ReadLog("access.log");
      int count = 0;
      for (size_t at = log.find("TCP_DENIED/407"); at != std::string::npos;
           at = log.find("TCP_DENIED/407", at + 1))
        ++count;
      return count;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Every row meets one challenge at least; the tiles that came are logged
    // after the challenges they met.
    auto settled = [&] {
      return denied() > deniedBefore &&
             (!row.reason.empty() ||
              squid.ReadLog("access.log").find("/tiles/3/4/2.jpg") != std::string::npos);
    };
    while (!settled() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(settled());
    EXPECT_LE(denied() - deniedBefore, row.denied);
    deniedBefore = denied();
  }
}

int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// squid asks for NTLM (its fake helper takes any credentials): ntlm, and any
// (which learns the scheme from the first refusal), log in and bring every
// tile; Basic costs the fill one refused login, and the reason says what to
// set. squid is stopped before its log is read, so that every line is in it.
TEST(CurlPeers, SquidWithNtlmLogsInAndAWrongSchemeCostsOneRefusal) {
  TileServerProcess tiles(SATVIEW_TILESERVER_EXE);
  const int kTiles = 5;
  const struct {
    const char* name;
    TProxyAuthScheme auth;
    bool tiles;
    // TCP_DENIED/407 lines in squid's log: the handshake's challenge on the
    // one connection (any meets a plain refusal before it), or the one
    // refused login.
    int denied;
  } rows[] = {
      {"ntlm", TProxyAuthScheme::Ntlm, true, 1},
      {"any", TProxyAuthScheme::Any, true, 2},
      {"basic", TProxyAuthScheme::Basic, false, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SquidNtlmProcess squid;
    // squid logs the user in lower case.
    std::string username = "u" + RandomToken(8);
    for (char& c : username) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string password = RandomToken(20);
    TCurlEndpointSettings settings = SettingsFor(tiles.BaseUrl(), "");
    settings.Proxy = TCurlProxy{"http", "127.0.0.1", squid.Port(), username, password, row.auth};
    std::vector<std::string> reasons;
    int arrived = 0;
    {
      const auto endpoint = MakeCurlEndpoint(settings);
      endpoint->Prepare({}, {});
      for (int x = 0; x < kTiles; ++x) {
        const TTileAnswer answer = endpoint->Fetch(TTileRequest{TTileId::AtDepth(3, x, 2), {}, {}});
        if (answer.Failure) {
          reasons.push_back(answer.Failure->Reason);
          EXPECT_EQ(answer.Failure->Party, TFailureParty::Proxy);
          EXPECT_EQ(answer.Failure->Reason.find(password), std::string::npos);
        } else {
          arrived += IsJpeg(answer.Body);
        }
      }
    }
    squid.Stop();
    const std::string log = squid.ReadLog("access.log");
    if (row.tiles) {
      EXPECT_EQ(arrived, kTiles);
      EXPECT_TRUE(reasons.empty()) << reasons.front();
      EXPECT_EQ(CountOf(log, "TCP_MISS/200"), kTiles) << log;
      // squid names the user its helper took.
      EXPECT_NE(log.find(username), std::string::npos) << log;
    } else {
      EXPECT_EQ(reasons,
                std::vector<std::string>(kTiles, "proxy " + squid.HostPort() +
                                                     " answered 407 Proxy Authentication Required: the proxy "
                                                     "asks for NTLM; set ProxyAuth=ntlm"));
      EXPECT_EQ(CountOf(log, "TCP_MISS/200"), 0) << log;
    }
    EXPECT_EQ(CountOf(log, "TCP_DENIED/407"), row.denied) << log;
    EXPECT_EQ(log.find(password), std::string::npos);
  }
}

// An HTTPS proxy's certificate is checked like any peer's, TlsCaFile
// applying.
TEST(CurlPeers, AnHttpsProxyIsTrustedOnlyWithItsCa) {
  TempDir dir;
  const TestPki pki = MakeTestPki(dir.Path(), {"127.0.0.1"});
  TileServerProcess tiles(SATVIEW_TILESERVER_EXE);
  SquidHttpsProcess squid(pki.certPem, pki.keyPem);
  const struct {
    const char* name;
    std::string ca;
    std::string reason;  // empty: a tile
  } rows[] = {
      {"its CA", pki.caPem.string(), ""},
      {"the system's trust store alone", "",
       "proxy " + squid.HostPort() +
           ": certificate not trusted (unable to get local issuer certificate); to trust it, give its CA's "
           "certificate (PEM) with TlsCaFile or --tls-ca-file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TCurlEndpointSettings settings = SettingsFor(tiles.BaseUrl(), row.ca);
    settings.Proxy = TCurlProxy{"https", "127.0.0.1", squid.Port(), "", "", TProxyAuthScheme::Basic};
    const auto endpoint = MakeCurlEndpoint(settings);
    const TTileAnswer answer = endpoint->Fetch(TTileRequest{TTileId::AtDepth(2, 1, 1), {}, {}});
    ExpectTileOrReason(answer, row.reason);
    if (answer.Failure) EXPECT_EQ(answer.Failure->Party, TFailureParty::Proxy);
  }
}

TEST(CurlPeers, TilesComeThroughDanteAsSocks5) {
  TileServerProcess tiles(SATVIEW_TILESERVER_EXE);
  DanteProcess dante;
  for (const char* scheme : {"socks5", "socks5h"}) {
    SCOPED_TRACE(scheme);
    TCurlEndpointSettings settings = SettingsFor(tiles.BaseUrl(), "");
    settings.Proxy = TCurlProxy{scheme, "127.0.0.1", dante.Port(), "", "", TProxyAuthScheme::Basic};
    const auto endpoint = MakeCurlEndpoint(settings);
    const TTileAnswer answer = endpoint->Fetch(TTileRequest{TTileId::AtDepth(2, 1, 1), {}, {}});
    ASSERT_FALSE(answer.Failure) << answer.Failure->Reason;
    EXPECT_TRUE(IsJpeg(answer.Body));
  }
}

}  // namespace
}  // namespace satview::test
