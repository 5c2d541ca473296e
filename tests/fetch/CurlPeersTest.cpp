// The libcurl endpoint against real peers on loopback: satview-tileserver
// over HTTPS with a CA made for the run, straight and through tinyproxy's
// CONNECT tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fetch/CurlEndpoint.h"
#include "tests/support/Processes.h"
#include "tests/support/TestCertificates.h"

namespace satview::test {
namespace {

using namespace std::chrono_literals;

bool IsJpeg(const std::string& body) {
  return body.size() > 3 && static_cast<unsigned char>(body[0]) == 0xFF &&
         static_cast<unsigned char>(body[1]) == 0xD8;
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
  TileServerProcess server(SATVIEW_TILESERVER_EXE, {"--tls-cert", pki.certPem.string(), "--tls-key", pki.keyPem.string()});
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
       "tile server " + server.HostPort() + ": certificate not trusted (unable to get local issuer certificate)"},
      {"another CA, tunnelled", wrongCa.caPem.string(), true, "",
       "tile server " + server.HostPort() + ": certificate not trusted (unable to get local issuer certificate)"},
      {"a wrong proxy password", pki.caPem.string(), true, "wrong-one",
       "proxy 127.0.0.1:" + std::to_string(proxy.Port()) + " refused the tunnel: 401"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TCurlEndpointSettings settings = SettingsFor(server.BaseUrl(), row.ca);
    if (row.proxied) {
      settings.Proxy = TCurlProxy{"http", "127.0.0.1", proxy.Port(), proxy.Username(),
                                  row.password.empty() ? proxy.Password() : row.password, TProxyAuthScheme::Basic};
    }
    const auto endpoint = MakeCurlEndpoint(settings);
    const TTileAnswer answer = endpoint->Fetch(TTileRequest{TTileId::AtDepth(2, 1, 1), {}, {}});
    if (row.reason.empty()) {
      ASSERT_FALSE(answer.Failure) << answer.Failure->Reason;
      EXPECT_TRUE(IsJpeg(answer.Body));
      EXPECT_EQ(answer.MediaType, "image/jpeg");
    } else {
      ASSERT_TRUE(answer.Failure);
      EXPECT_EQ(answer.Failure->Reason.substr(0, row.reason.size()), row.reason) << answer.Failure->Reason;
      EXPECT_EQ(answer.Failure->Reason.find(proxy.Password()), std::string::npos);
      EXPECT_TRUE(answer.Body.empty());
    }
  }
}

}  // namespace
}  // namespace satview::test
