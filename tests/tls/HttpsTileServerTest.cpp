// satview's client against satview-tileserver serving HTTPS, straight and
// through tinyproxy's CONNECT tunnel, with certificates made for the run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/Errors.h"
#include "platform/HttpClient.h"
#include "platform/HttpConnectionPool.h"
#include "platform/MemoryStream.h"
#include "tests/support/Processes.h"
#include "tests/support/TestCertificates.h"

using namespace satview;

namespace {

using namespace std::chrono_literals;
using satview::test::MakeTestPki;
using satview::test::TempDir;
using satview::test::TestPki;
using satview::test::TileServerProcess;
using satview::test::TinyproxyProcess;
using TKind = THttpFailure::TKind;

// The size test comes first, so the three byte reads stay inside the body and an empty body gives
// false without being read. FF D8 is the JPEG start marker and the FF after it opens the next
// marker. An error page in text fails on its first byte.
bool IsJpeg(const TMemoryStream& body) {
  const auto* bytes = static_cast<const uint8_t*>(body.Memory());
  return body.Size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

TEST(HttpsTileServer, ThroughTheProxyTunnelOnlyATrustedServerGivesATile) {
  TempDir dir;
  const TestPki pki = MakeTestPki(dir.Path(), {"127.0.0.1", "localhost"});
  // It has the same names as the first set and another signer, so the row that trusts this CA can
  // fail on the chain alone, not on the name.
  const TestPki wrong_ca = MakeTestPki(dir.Path(), {"127.0.0.1", "localhost"});
  const TestPki other_name = MakeTestPki(dir.Path(), {"tiles.example"});
  TinyproxyProcess proxy;
  TileServerProcess server(SATVIEW_TILESERVER_EXE, {"--tls-cert", pki.certPem.string(), "--tls-key", pki.keyPem.string()});
  TileServerProcess misnamed(SATVIEW_TILESERVER_EXE,
                             {"--tls-cert", other_name.certPem.string(), "--tls-key", other_name.keyPem.string()});
  ASSERT_TRUE(server.Tls());
  ASSERT_TRUE(misnamed.Tls());
  // Rows hold references to the two server processes, which must outlive the table. The paths are
  // kept as std::string because the values come from temporaries. Reasons are beginnings: the text
  // after the opening parenthesis or after "401 " is left open, and the tile row's empty reason
  // fits any text.
  const struct {
    const char* name;
    const TileServerProcess& server;
    std::string ca;
    std::string password;  // empty: the proxy's own
    TKind kind;            // None: a tile
    std::string reason;    // the start of it
  } rows[] = {
      {"its CA", server, pki.caPem.string(), "", TKind::None, ""},
      {"the system's trust store alone", server, "", "", TKind::Tls,
       "tile server " + server.HostPort() + ": certificate not trusted ("},
      {"another CA", server, wrong_ca.caPem.string(), "", TKind::Tls,
       "tile server " + server.HostPort() + ": certificate not trusted ("},
      {"a certificate for another name", misnamed, other_name.caPem.string(), "", TKind::Tls,
       "tile server " + misnamed.HostPort() + ": certificate is for another IP address"},
      {"a wrong proxy password", server, pki.caPem.string(), "wrong", TKind::Tunnel,
       "proxy 127.0.0.1:" + std::to_string(proxy.Port()) + " refused the tunnel: 401 "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TIdHTTP http;
    http.Timeouts = {10s, 20s};
    http.ProxyParams.ProxyServer = "127.0.0.1";
    http.ProxyParams.ProxyPort = proxy.Port();
    http.ProxyParams.BasicAuthentication = true;
    http.ProxyParams.ProxyUsername = proxy.Username();
    // An empty password in the row stands for the right one, so one row alone is turned away by
    // the proxy before any TLS starts.
    http.ProxyParams.ProxyPassword = row.password.empty() ? proxy.Password() : row.password;
    http.TlsCaFile = row.ca;
    TMemoryStream body;
    // Not port 443: the proxy must tunnel to any port.
    const std::string url = row.server.BaseUrl() + "/tiles/1/0/0.jpg";
    // The servers are addressed by IP literal, which is why the misnamed row expects the message
    // about an IP address and not the one about a host name.
    ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u);
    try {
      http.Get(url, body);
    } catch (const EHttpError& e) {
      // An exception is a failure in the tile row alone. The opposite case, a Get that returns
      // where it should have thrown, shows up in the Kind comparison below.
      EXPECT_NE(row.kind, TKind::None) << e.what();
    }
    EXPECT_EQ(http.LastFailure().Kind, row.kind);
    EXPECT_EQ(http.LastFailure().Reason.substr(0, row.reason.size()), row.reason) << http.LastFailure().Reason;
    EXPECT_EQ(http.LastFailure().Reason.find(proxy.Password()), std::string::npos);
    if (row.kind == TKind::None) {
      EXPECT_EQ(http.ResponseCode(), 200);
      EXPECT_TRUE(IsJpeg(body));
    } else {
      // A refused connection must leave the caller's stream empty, so that no partial answer can
      // be taken for a tile.
      EXPECT_EQ(body.Size(), 0);
    }
  }
}

TEST(HttpsTileServer, StraightToTheServerWithoutAProxy) {
  TempDir dir;
  const TestPki pki = MakeTestPki(dir.Path(), {"127.0.0.1"});
  TileServerProcess server(SATVIEW_TILESERVER_EXE, {"--tls-cert", pki.certPem.string(), "--tls-key", pki.keyPem.string()});
  ASSERT_TRUE(server.Tls());
  TIdHTTP http;
  http.TlsCaFile = pki.caPem.string();
  TMemoryStream body;
  // Nothing catches EHttpError here, so a refused certificate or a failed request ends the test as
  // a failure.
  http.Get(server.BaseUrl() + "/tiles/2/1/1.jpg", body);
  EXPECT_EQ(http.Outcome(), THttpOutcome::Complete);
  EXPECT_TRUE(IsJpeg(body));

  // A second client without a CA file asks the same server for the same tile, so trust is the one
  // thing that differs from the request above.
  TIdHTTP untrusting;
  TMemoryStream nothing;
  EXPECT_THROW(untrusting.Get(server.BaseUrl() + "/tiles/2/1/1.jpg", nothing), EHttpError);
  EXPECT_EQ(untrusting.LastFailure().Kind, TKind::Tls);
  EXPECT_EQ(nothing.Size(), 0);
}

// Each HTTPS tile through tinyproxy ends its tunnel cleanly: closing with
// the server's last bytes unread resets the connection, and tinyproxy logs
// every reset it sees.
TEST(HttpsTileServer, TunnelsThroughTinyproxyEndWithoutAReset) {
  TempDir dir;
  const TestPki pki = MakeTestPki(dir.Path(), {"127.0.0.1", "localhost"});
  TileServerProcess server(SATVIEW_TILESERVER_EXE, {"--tls-cert", pki.certPem.string(), "--tls-key", pki.keyPem.string()});
  ASSERT_TRUE(server.Tls());
  // Both ways of ending a connection are covered: by each client itself, and by way of the pool
  // that the clients share.
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "with a pool" : "a connection per tile");
    // A new proxy for each round keeps the logs apart: a reset found below belongs to the mode
    // named in the trace.
    TinyproxyProcess proxy;
    {
      // The inner block destroys the pool before the log is read, so that what its destruction
      // does to the tunnels is logged in time too.
      THttpConnectionPool pool;
      for (int i = 0; i < 4; ++i) {
        // A new client for each of the tiles 2/1/0 to 2/1/3 leaves the pool as the one thing that
        // can carry a connection from one request to the next.
        TIdHTTP http;
        http.Timeouts = {10s, 20s};
        http.ProxyParams.ProxyServer = "127.0.0.1";
        http.ProxyParams.ProxyPort = proxy.Port();
        http.ProxyParams.BasicAuthentication = true;
        http.ProxyParams.ProxyUsername = proxy.Username();
        http.ProxyParams.ProxyPassword = proxy.Password();
        http.TlsCaFile = pki.caPem.string();
        if (pooled) http.Pool = &pool;
        TMemoryStream body;
        http.Get(server.BaseUrl() + "/tiles/2/1/" + std::to_string(i) + ".jpg", body);
        EXPECT_TRUE(IsJpeg(body));
      }
    }
    // tinyproxy logs a reset when it next reads from the client.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(proxy.Log().find("reset"), std::string::npos) << proxy.Log();
  }
}

}  // namespace
