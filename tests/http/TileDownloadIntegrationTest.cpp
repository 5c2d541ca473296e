#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "UnitGMaps/Presets.h"
#include "UnitGMaps/TileDownload.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "render/AreaFill.h"
#include "settings/Settings.h"
#include "tests/support/Processes.h"
#include "tests/support/ProxyPeers.h"
#include "tests/support/TestCertificates.h"

using namespace satview;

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
    satview::InstallRun(settings);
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

// Through the real proxy, each reason names the party that answered: the
// tile server's own 404, forwarded by tinyproxy (with Via), and tinyproxy's own
// answer when it cannot reach the server (without Via).
TEST(DownloadTileIntegration, ReasonsNameWhoAnsweredThroughTinyproxy) {
  satview::test::TileServerProcess server(SATVIEW_TILESERVER_PATH);
  satview::test::TinyproxyProcess proxy;
  const std::string proxy_who = "proxy 127.0.0.1:" + std::to_string(proxy.Port());
  const struct {
    const char* name;
    std::string host;
    std::string reason_start;
  } rows[] = {
      {"the server's 404", server.HostPort(), "tile server " + server.HostPort() + " answered 404"},
      {"nothing listens behind the proxy", "127.0.0.1:1", proxy_who + " answered 5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TSettings settings = proxy.SettingsFor(row.host);
    settings.TileUrl = "http://" + row.host + "/no-such-route/{z}/{x}/{y}";
    satview::TTileStack stack(settings);
    const satview::TTileAnswer answer = stack.Source().Fetch({TTileId::AtDepth(1, 0, 0), {}, {}});
    EXPECT_FALSE(answer.Arrived);
    const std::string reason = answer.Failure ? answer.Failure->Reason : std::string();
    EXPECT_EQ(reason.rfind(row.reason_start, 0), 0u) << reason;
  }
}

// The key form through squid: squid adds Via to the 503 it makes itself when
// the tile server is down, and marks it as its own, so the reason names the
// proxy; while the server is up its tiles come through.
TEST(DownloadTileIntegration, SquidsOwnErrorNamesTheProxy) {
  satview::test::SquidProcess squid;
  std::string stoppedServer;
  {
    satview::test::TileServerProcess server(SATVIEW_TILESERVER_PATH);
    stoppedServer = server.HostPort();
  }
  satview::test::TileServerProcess server(SATVIEW_TILESERVER_PATH);
  const struct {
    const char* name;
    std::string host;
    std::string reason;  // empty: a tile
  } rows[] = {
      {"the tile server up", server.HostPort(), ""},
      {"the tile server stopped", stoppedServer,
       "proxy " + squid.HostPort() + " answered 503 Service Unavailable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TSettings settings;
    settings.TileServerHost = row.host;
    settings.ProxyServer = "127.0.0.1";
    settings.ProxyPort = squid.Port();
    satview::TTileStack stack(settings);
    const satview::TTileAnswer answer = stack.Source().Fetch({TTileId::AtDepth(3, 2, 1), {}, {}});
    if (row.reason.empty()) {
      EXPECT_TRUE(answer.Arrived) << (answer.Failure ? answer.Failure->Reason : std::string());
      continue;
    }
    EXPECT_FALSE(answer.Arrived);
    ASSERT_TRUE(answer.Failure);
    EXPECT_EQ(answer.Failure->Reason, row.reason);
    EXPECT_EQ(answer.Failure->Party, satview::TFailureParty::Proxy);
    EXPECT_EQ(answer.Status, 503);
  }
}

// Fills the Eiffel Tower preset in a 300 x 300 space with the installed
// settings' default source; fails the test when the fill ends in an error.
void FillPreset(TBitmap& bitmap, const TSettings& settings, int& drawn,
                std::vector<std::string>* reasons = nullptr) {
  satview::InstallRun(settings);
  bitmap.SetWidth(300);
  bitmap.SetHeight(300);
  TFillContext context;
  context.Pause = [](unsigned) {};
  context.Observer = [&](const TFillProgress& p) { drawn = p.Drawn; };
  if (reasons)
    context.TileFailure = [reasons](const TTileId&, const satview::TTileFailure& failure) {
      reasons->push_back(failure.Reason);
    };
  EXPECT_NO_THROW(ShowGeoRect(bitmap, kPresets[1].Area, context));
}

// The mean difference of the colour channels of two pictures of one size.
double MeanDifference(TBitmap& a, TBitmap& b) {
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      for (int shift : {0, 8, 16})
        sum += std::abs(static_cast<int>((a.ScanLine(y)[x] >> shift) & 0xFF) -
                        static_cast<int>((b.ScanLine(y)[x] >> shift) & 0xFF));
  return sum / (3.0 * a.Width() * a.Height());
}

// Templates against the tile server's {z}/{x}/{y} routes draw the picture the
// key route draws: the same JPEG bytes give the same pixels; its PNG tiles,
// made from the same source pixels without JPEG's loss, come within that loss.
TEST(DownloadTileIntegration, TemplatesDrawWhatTheKeyRouteDraws) {
  satview::test::TileServerProcess server(SATVIEW_TILESERVER_PATH);
  satview::test::TinyproxyProcess proxy;
  const std::string port = std::to_string(server.Port());
  int referenceDrawn = 0;
  TBitmap reference;
  FillPreset(reference, proxy.SettingsFor(server.HostPort()), referenceDrawn);
  ASSERT_GT(referenceDrawn, 1);

  struct TRow {
    const char* name;
    std::string tileUrl;
    std::vector<std::string> subdomains;
    bool viaProxy;
    double meanDifference;  // per channel, against the key route's picture
  };
  // JPEG's loss at the tile server's quality, on average over the picture; a
  // tile out of place, a mirrored one or swapped channels give tens.
  constexpr double kJpegLoss = 2.0;
  const TRow rows[] = {
      {"xyz JPEG", "http://127.0.0.1:" + port + "/tiles/{z}/{x}/{y}.jpg", {}, false, 0},
      {"xyz JPEG through the proxy", "http://127.0.0.1:" + port + "/tiles/{z}/{x}/{y}.jpg", {}, true, 0},
      {"scheme in capitals", "HTTP://127.0.0.1:" + port + "/tiles/{z}/{x}/{y}.jpg", {}, false, 0},
      {"a subdomain in the host", "http://127.0.0.{s}:" + port + "/tiles/{z}/{x}/{y}.jpg", {"1"}, false, 0},
      {"xyz PNG", "http://127.0.0.1:" + port + "/tiles/{z}/{x}/{y}.png", {}, false, kJpegLoss},
      {"xyz PNG through the proxy",
       "http://127.0.0.1:" + port + "/tiles/{z}/{x}/{y}.png",
       {},
       true,
       kJpegLoss},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TSettings settings = row.viaProxy ? proxy.SettingsFor("") : TSettings{};
    settings.TileUrl = row.tileUrl;
    settings.TileSubdomains = row.subdomains;
    int drawn = 0;
    TBitmap picture;
    FillPreset(picture, settings, drawn);
    EXPECT_EQ(drawn, referenceDrawn);
    ASSERT_EQ(picture.Width(), reference.Width());
    ASSERT_EQ(picture.Height(), reference.Height());
    const double difference = MeanDifference(picture, reference);
    if (row.meanDifference == 0)
      EXPECT_EQ(difference, 0);
    else
      EXPECT_LE(difference, row.meanDifference);
  }
}

// HTTPS through the authenticating proxy's CONNECT tunnel to the tile server
// serving TLS with a certificate of this run: the right CA draws the key
// route's picture; no CA, another CA or a certificate for another name draws
// nothing, and every tile says why.
TEST(DownloadTileIntegration, HttpsThroughTheProxyTunnel) {
  satview::test::TempDir dir;
  const satview::test::TestPki pki = satview::test::MakeTestPki(dir.Path() / "right", {"127.0.0.1"});
  const satview::test::TestPki other = satview::test::MakeTestPki(dir.Path() / "other", {"127.0.0.1"});
  const satview::test::TestPki named = satview::test::MakeTestPki(dir.Path() / "named", {"tiles.example"});
  satview::test::TileServerProcess plain(SATVIEW_TILESERVER_PATH);
  satview::test::TinyproxyProcess proxy;
  int referenceDrawn = 0;
  TBitmap reference;
  TSettings direct;
  direct.TileServerHost = plain.HostPort();
  FillPreset(reference, direct, referenceDrawn);
  ASSERT_GT(referenceDrawn, 1);

  struct TRow {
    const char* name;
    const satview::test::TestPki* served;
    std::string caFile;
    bool drawn;
    std::string reason;  // of every tile, after "tile server HOST:PORT: "
  };
  const TRow rows[] = {
      {"the right CA", &pki, pki.caPem.string(), true, ""},
      {"no CA of ours", &pki, "", false,
       "certificate not trusted (unable to get local issuer certificate); to trust it, give its CA's "
       "certificate (PEM) with TlsCaFile or --tls-ca-file"},
      {"another CA", &pki, other.caPem.string(), false,
       "certificate not trusted (unable to get local issuer certificate); to trust it, give its CA's "
       "certificate (PEM) with TlsCaFile or --tls-ca-file"},
      {"a certificate for another name", &named, named.caPem.string(), false,
       "certificate is for another IP address"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    satview::test::TileServerProcess server(
        SATVIEW_TILESERVER_PATH,
        {"--tls-cert", row.served->certPem.string(), "--tls-key", row.served->keyPem.string()});
    ASSERT_TRUE(server.Tls());
    TSettings settings = proxy.SettingsFor("");
    settings.TileUrl = server.BaseUrl() + "/tiles/{z}/{x}/{y}.jpg";
    settings.TlsCaFile = row.caFile;
    int drawn = 0;
    std::vector<std::string> reasons;
    TBitmap picture;
    FillPreset(picture, settings, drawn, &reasons);
    if (row.drawn) {
      EXPECT_EQ(drawn, referenceDrawn);
      EXPECT_TRUE(reasons.empty());
      EXPECT_EQ(MeanDifference(picture, reference), 0);
      continue;
    }
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(reasons.size(), static_cast<size_t>(referenceDrawn));
    for (const std::string& reason : reasons) {
      EXPECT_EQ(reason, "tile server " + server.HostPort() + ": " + row.reason);
      EXPECT_EQ(reason.find(proxy.Password()), std::string::npos) << reason;
      EXPECT_EQ(reason.find(proxy.Username()), std::string::npos) << reason;
    }
  }
}

}  // namespace
