#include "UnitGMaps/TileDownload.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/Errors.h"
#include "fetch/HttpEndpoint.h"
#include "fetch/TileDecoder.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"
#include "platform/TileImage.h"
#include "settings/Settings.h"
#include "tests/support/Processes.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestJpeg.h"
#include "tests/support/TestPng.h"

using namespace satview;

namespace {

// Where the pictures of the allocator test go, so that no allocation can be
// left out as unused.
uint32_t* volatile gPicture = nullptr;

// A decoded tile's picture (256 KiB) freed and made again for the next tile
// stays with the heap: no page of it is faulted in anew. (Given back to the
// system each time, every tile paid 64 page faults and a TLB flush on every
// core for each of its pictures.)
TEST(ReturnLargeBuffersToTheSystem, KeepsATilesPictureForTheNextTile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's, whose thresholds this checks";
#endif
  ReturnLargeBuffersToTheSystem();
  constexpr size_t kPixels = 256 * 256;
  auto onePicture = [] {
    gPicture = static_cast<uint32_t*>(std::malloc(kPixels * sizeof(uint32_t)));
    ASSERT_NE(gPicture, nullptr);
    for (size_t i = 0; i < kPixels; i += 1024) gPicture[i] = 0xFFFFFFFFu;  // a store in every page
    std::free(gPicture);
  };
  onePicture();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  constexpr int kTiles = 20;
  for (int i = 0; i < kTiles; ++i) onePicture();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Given back each time, the pictures faulted in 640 pages here (32 each).
  EXPECT_LT(after.ru_minflt - before.ru_minflt, 64) << "page faults for " << kTiles << " pictures";
}

using namespace std::chrono_literals;
using satview::test::ScriptedAnswer;
using satview::test::ScriptedPeer;

std::string GradientJpeg(int width, int height) {
  return satview::test::EncodeTestJpeg(
      width, height, [](int i, int j) { return static_cast<uint32_t>(i << 16 | j << 8 | 90); }, 90);
}

std::string Answer(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void LoadJpeg(TJPEGImage& image, const std::string& bytes) {
  TMemoryStream stream;
  stream.Write(bytes.data(), bytes.size());
  stream.SetPosition(0);
  image.LoadFromStream(stream);
}

// The JPEG error code raised by f, or nullopt when it raised none.
template <typename F>
std::optional<int> JpegErrorOf(F&& f) {
  try {
    f();
  } catch (const EJPEG& e) {
    return e.Code();
  }
  return std::nullopt;
}

TSettings DirectTo(const ScriptedPeer& peer) {
  TSettings settings;
  settings.TileServerHost = peer.HostPort();
  return settings;
}

// Every row of the failure table and the answers around it, straight to the
// server. The image holds a 16 x 16 picture before each call, so "unchanged"
// can be seen.
TEST(DownloadTile, ResultFollowsTheStatusCode) {
  const std::string tile = GradientJpeg(256, 256);
  const std::string previous = GradientJpeg(16, 16);
  const THttpTimeouts shortLimits{1000ms, 1500ms};
  enum class Image { Unchanged, Tile, Empty };
  const struct {
    const char* name;
    ScriptedAnswer answer;
    bool result;
    Image image;
    std::optional<int> load_error;  // EJPEG raised by DownloadTile itself
    std::optional<int> draw_error;  // EJPEG raised when the image is drawn
  } rows[] = {
      {"200 with a tile", {Answer("HTTP/1.1 200 OK\r\n", tile)}, true, Image::Tile, {}, {}},
      {"any first word", {Answer("XYZ 200 fine\r\n", tile)}, true, Image::Tile, {}, {}},
      {"chunked tile",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
        [&] {
          char size[32];
          std::snprintf(size, sizeof size, "%zx", tile.size());
          return std::string(size) + "\r\n" + tile + "\r\n0\r\n\r\n";
        }()},
       true,
       Image::Tile,
       {},
       {}},
      {"tile broken off part way",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + tile.substr(0, tile.size() / 2)},
       true,
       Image::Tile,
       {},
       {}},
      {"200 with an empty body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
       true,
       Image::Empty,
       {},
       42},
      {"200 with an HTML page",
       {Answer("HTTP/1.1 200 OK\r\n", "<html>no tile</html>")},
       false,
       Image::Unchanged,
       53,
       {}},
      {"200 with Location",
       {Answer("HTTP/1.1 200 OK\r\nLocation: /elsewhere\r\n", tile)},
       false,
       Image::Unchanged,
       {},
       {}},
      {"404", {Answer("HTTP/1.1 404 Not Found\r\n", "no such tile")}, false, Image::Unchanged, {}, {}},
      {"407",
       {Answer("HTTP/1.1 407 Proxy Authentication Required\r\n", "")},
       false,
       Image::Unchanged,
       {},
       {}},
      {"redirect",
       {Answer("HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\n", tile)},
       false,
       Image::Unchanged,
       {},
       {}},
      {"304", {"HTTP/1.1 304 Not Modified\r\n\r\n"}, false, Image::Unchanged, {}, {}},
      {"204", {"HTTP/1.1 204 No Content\r\n\r\n"}, false, Image::Unchanged, {}, {}},
      {"201 with a tile", {Answer("HTTP/1.1 201 Created\r\n", tile)}, false, Image::Unchanged, {}, {}},
      {"status code not a number", {Answer("HTTP/1.1 OK\r\n", tile)}, false, Image::Unchanged, {}, {}},
      {"closed before a status line", {""}, false, Image::Unchanged, {}, {}},
      {"never answers", {"", ScriptedAnswer::Then::KeepOpen, true}, false, Image::Unchanged, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(row.answer);
    const TSettings settings = DirectTo(peer);
    TJPEGImage image;
    LoadJpeg(image, previous);
    bool result = !row.result;
    const std::optional<int> load_error = JpegErrorOf([&] {
      satview::TTileStack stack(settings, {}, shortLimits);
      result = DownloadTile(image, TTileId{16, 7, 6}, stack);
    });
    EXPECT_EQ(load_error, row.load_error);
    if (load_error) continue;
    EXPECT_EQ(result, row.result);
    switch (row.image) {
      case Image::Unchanged:
        EXPECT_EQ(image.Width(), 16);
        EXPECT_EQ(image.Height(), 16);
        break;
      case Image::Tile:
        EXPECT_EQ(image.Width(), 256);
        EXPECT_EQ(image.Height(), 256);
        break;
      case Image::Empty:
        EXPECT_TRUE(image.Empty());
        break;
    }
    TBitmap canvas;
    canvas.SetWidth(256);
    canvas.SetHeight(256);
    EXPECT_EQ(JpegErrorOf([&] { canvas.Canvas().Draw(0, 0, image); }), row.draw_error);
  }
}

// The tile's URL and the proxy settings reach the wire: the absolute URL of
// tile (7, 6) at level 16 and the credentials of the settings.
TEST(DownloadTile, AsksTheProxyForTheTileUrl) {
  ScriptedPeer peer(ScriptedAnswer{Answer("HTTP/1.1 200 OK\r\n", GradientJpeg(256, 256))});
  TSettings settings;
  settings.TileServerHost = "khm.invalid";
  settings.ProxyServer = "127.0.0.1";
  settings.ProxyPort = peer.Port();
  settings.ProxyUsername = " alice ";
  settings.ProxyPassword = "s3cret";
  satview::InstallRun(settings);
  TJPEGImage image;
  EXPECT_TRUE(DownloadTile(image, 7, 6, 16));
  EXPECT_EQ(peer.Received(),
            "GET http://khm.invalid:80/kh?n=404&v=9&t=tqssr HTTP/1.1\r\n"
            "Content-Type: text/html\r\n"
            "Host: khm.invalid\r\n"
            "Accept: text/html, */*\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"
            "\r\n");
}

TEST(DownloadTile, MissingTileServerHostReachesTheCaller) {
  satview::InstallRun(TSettings{});
  TJPEGImage image;
  EXPECT_THROW(DownloadTile(image, 0, 0, 20), ESettingsError);
}

// A real proxy demanding Basic authentication, in front of the scripted peer:
// the right credentials get the tile through, wrong ones a 407 and no tile.
TEST(DownloadTile, ThroughTinyproxyWithBasicAuthentication) {
  satview::test::TinyproxyProcess proxy;
  ScriptedPeer server(ScriptedAnswer{Answer("HTTP/1.1 200 OK\r\n", GradientJpeg(256, 256))});
  const struct {
    const char* name;
    bool right_password;
    bool result;
  } rows[] = {
      {"right password", true, true},
      {"wrong password", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TSettings settings = proxy.SettingsFor(server.HostPort());
    if (!row.right_password) settings.ProxyPassword += "x";
    satview::InstallRun(settings);
    TJPEGImage image;
    EXPECT_EQ(DownloadTile(image, 7, 6, 16), row.result);
    EXPECT_EQ(image.Width(), row.result ? 256 : 0);
  }
  // This proxy answers missing credentials with 407 and wrong ones with 401.
  const struct {
    const char* name;
    bool basic;
    int code;
  } refusals[] = {
      {"wrong password", true, 401},
      {"no credentials", false, 407},
  };
  for (const auto& row : refusals) {
    SCOPED_TRACE(row.name);
    TIdHTTP http;
    http.ProxyParams.ProxyServer = "127.0.0.1";
    http.ProxyParams.ProxyPort = proxy.Port();
    http.ProxyParams.BasicAuthentication = row.basic;
    http.ProxyParams.ProxyUsername = proxy.Username();
    http.ProxyParams.ProxyPassword = "wrong";
    TMemoryStream body;
    EXPECT_THROW(http.Get("http://" + server.HostPort() + "/kh?n=404&v=9&t=t", body), EHttpProtocolError);
    EXPECT_EQ(http.ResponseCode(), row.code);
    EXPECT_EQ(body.Size(), 0);
  }
  // Only the authenticated request was forwarded, for the tile's path.
  ASSERT_EQ(server.Connections(), 1u);
  EXPECT_EQ(server.Received(0).rfind("GET /kh?n=404&v=9&t=tqssr HTTP/1.1\r\n", 0), 0u) << server.Received(0);
  EXPECT_EQ(server.Received(0).find("Proxy-Authorization"), std::string::npos)
      << "the proxy must not pass on the credentials";
}

// What a template makes of tile (7, 6) at level 16 (zoom 4, key tqssr) on the
// wire, straight to the server and through a proxy; the User-Agent setting
// replaces only that header's value.
TEST(DownloadTile, TemplateUrlReachesTheWire) {
  const std::string jpeg = Answer("HTTP/1.1 200 OK\r\n", GradientJpeg(256, 256));
  struct TRow {
    const char* name;
    std::string tileUrl;  // {peer} is the scripted peer's host:port
    std::vector<std::string> subdomains;
    bool viaProxy;
    std::string userAgent;
    std::string requestLine;
    std::string hostHeader;  // {peer} as above
  };
  const std::string ua = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";
  const TRow rows[] = {
      {"xyz",
       "http://{peer}/tiles/{z}/{x}/{y}.png",
       {},
       false,
       "",
       "GET /tiles/4/7/6.png HTTP/1.1",
       "{peer}"},
      {"tms row from the south",
       "http://{peer}/tms/{z}/{x}/{-y}.jpg",
       {},
       false,
       "",
       "GET /tms/4/7/9.jpg HTTP/1.1",
       "{peer}"},
      {"quadkey digits",
       "http://{peer}/a/{quadkey}?g=1",
       {},
       false,
       "",
       "GET /a/0331?g=1 HTTP/1.1",
       "{peer}"},
      {"the key as satview writes it",
       "http://{peer}/kh?v=1&t={q}",
       {},
       false,
       "",
       "GET /kh?v=1&t=tqssr HTTP/1.1",
       "{peer}"},
      {"a subdomain by (x + y) mod count",
       "http://{peer}/{s}/{z}/{x}/{y}",
       {"a", "b", "c"},
       false,
       "",
       "GET /b/4/7/6 HTTP/1.1",
       "{peer}"},
      {"through the proxy the URL is absolute",
       "http://tiles.invalid/{z}/{x}/{y}.png",
       {},
       true,
       "",
       "GET http://tiles.invalid:80/4/7/6.png HTTP/1.1",
       "tiles.invalid"},
      {"a user agent of our own",
       "http://{peer}/{z}/{x}/{y}",
       {},
       false,
       "satview/1.0 (ops@example.org)",
       "GET /4/7/6 HTTP/1.1",
       "{peer}"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(ScriptedAnswer{jpeg});
    auto withPeer = [&](std::string text) {
      if (const size_t at = text.find("{peer}"); at != std::string::npos)
        text.replace(at, 6, peer.HostPort());
      return text;
    };
    TSettings settings;
    settings.TileUrl = withPeer(row.tileUrl);
    settings.TileSubdomains = row.subdomains;
    if (row.viaProxy) {
      settings.ProxyServer = "127.0.0.1";
      settings.ProxyPort = peer.Port();
    }
    if (!row.userAgent.empty()) settings.UserAgent = row.userAgent;
    satview::TTileStack stack(settings);
    const satview::TTileAnswer answer = stack.Source().Fetch({TTileId{16, 7, 6}, {}, {}});
    ASSERT_TRUE(answer.Arrived);
    satview::TTileDecoder decoder(stack.Accept());
    EXPECT_EQ(decoder.Load(answer.Body).Width(), 256);
    const std::string received = peer.Received();
    EXPECT_EQ(received.substr(0, received.find("\r\n")), row.requestLine);
    EXPECT_NE(received.find("\r\nHost: " + withPeer(row.hostHeader) + "\r\n"), std::string::npos) << received;
    EXPECT_NE(received.find("\r\nUser-Agent: " +
                            (row.userAgent.empty() ? std::string("Mozilla/3.0 (compatible; Indy Library)")
                                                   : row.userAgent) +
                            "\r\n"),
              std::string::npos)
        << received;
  }
}

// A PNG body is a tile only from a template's service and only into an image
// that takes PNG; otherwise it stays what it is without a template: EJPEG 53.
TEST(DownloadTile, PngTilesOnlyFromATemplate) {
  satview::test::TTestPng png;
  png.Width = 256;
  png.Height = 256;
  png.ColourType = 2;
  for (int i = 0; i < 256 * 256; ++i) png.Samples.insert(png.Samples.end(), {200, 10, uint16_t(i % 256)});
  const std::string pngAnswer = Answer("HTTP/1.1 200 OK\r\n", satview::test::EncodeTestPng(png));
  ScriptedPeer peer([&](const std::string&) { return ScriptedAnswer{pngAnswer}; });
  TSettings keyed;
  keyed.TileServerHost = peer.HostPort();
  TSettings templated;
  templated.TileUrl = "http://" + peer.HostPort() + "/{z}/{x}/{y}.png";

  struct TRow {
    const char* name;
    const TSettings* settings;
    bool anyImage;  // decoded as the stack accepts, else into a TJPEGImage
    std::optional<int> error;
  };
  const TRow rows[] = {
      {"template into an image that takes PNG", &templated, true, std::nullopt},
      {"template into a JPEG image", &templated, false, 53},
      {"key URL into an image that takes PNG", &keyed, true, 53},
      {"key URL into a JPEG image", &keyed, false, 53},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    satview::TTileStack stack(*row.settings);
    satview::TTileDecoder decoder(stack.Accept());
    TJPEGImage jpeg;
    TGraphic* drawn = nullptr;
    bool result = false;
    const std::optional<int> error = JpegErrorOf([&] {
      if (row.anyImage) {
        const satview::TTileAnswer answer = stack.Source().Fetch({TTileId{16, 7, 6}, {}, {}});
        result = answer.Arrived;
        if (result) drawn = &decoder.Load(answer.Body);
      } else {
        result = DownloadTile(jpeg, TTileId{16, 7, 6}, stack);
      }
    });
    EXPECT_EQ(error, row.error);
    if (row.error) continue;
    EXPECT_TRUE(result);
    ASSERT_NE(drawn, nullptr);
    TBitmap canvas;
    canvas.SetWidth(256);
    canvas.SetHeight(256);
    canvas.Canvas().Draw(0, 0, *drawn);
    EXPECT_EQ(canvas.ScanLine(3)[77] & 0xFFFFFFu, 0xC80A00u | ((3 * 256 + 77) % 256));
  }
}

// A missing tile's answer says why, and which party it was; a tile that
// arrived has no failure.
TEST(DownloadTile, FailureObserverHearsTheReason) {
  const std::string jpeg = Answer("HTTP/1.1 200 OK\r\n", GradientJpeg(256, 256));
  struct TRow {
    const char* name;
    std::string answer;
    bool result;
    int status;
    std::string reason;  // {peer} is the scripted peer's host:port
  };
  const TRow rows[] = {
      {"a tile", jpeg, true, 0, ""},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, 404,
       "tile server {peer} answered 404 Not Found"},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, 204,
       "tile server {peer} answered 204 (only 200 brings a tile)"},
      {"a status line without a phrase", "HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n", false, 500,
       "tile server {peer} answered 500"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(ScriptedAnswer{row.answer});
    satview::TTileStack stack(DirectTo(peer));
    const satview::TTileAnswer answer = stack.Source().Fetch({TTileId{16, 7, 6}, {}, {}});
    EXPECT_EQ(answer.Arrived, row.result);
    if (row.result) {
      EXPECT_FALSE(answer.Failure);
      continue;
    }
    ASSERT_TRUE(answer.Failure);
    EXPECT_EQ(answer.Failure->Status, row.status);
    EXPECT_EQ(answer.Failure->Party, satview::TFailureParty::Server);
    std::string reason = row.reason;
    reason.replace(reason.find("{peer}"), 6, peer.HostPort());
    EXPECT_EQ(answer.Failure->Reason, reason);
  }
}

// A fill whose server trickles (a status line, then nothing) costs one
// exchange bound, not one per tile: the first tile uses up the bound, the
// others are skipped at once, each with its reason.
TEST(DownloadTile, ATricklingServerCostsOneBoundPerFill) {
  ScriptedPeer peer(
      ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab", ScriptedAnswer::Then::KeepOpen});
  std::vector<std::string> reasons;
  satview::TTileStack stack(DirectTo(peer), {},
                            {std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)});
  std::vector<TTileId> tiles;
  for (int x = 0; x < 8; ++x) tiles.push_back(TTileId{16, x, 6});
  // The start of a fill: what the peers did is remembered from here on.
  stack.Source().Prepare(tiles, {});
  const auto start = std::chrono::steady_clock::now();
  for (const TTileId& tile : tiles) {
    const satview::TTileAnswer answer = stack.Source().Fetch({tile, {}, {}});
    EXPECT_FALSE(answer.Arrived);
    if (answer.Failure) reasons.push_back(answer.Failure->Reason);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2 + 2));
  ASSERT_EQ(reasons.size(), 8u);
  EXPECT_EQ(reasons[0], "tile server " + peer.HostPort() + ": timed out after 2 s waiting for the answer");
  for (size_t i = 1; i < reasons.size(); ++i)
    EXPECT_EQ(reasons[i], "skipped: " + peer.HostPort() +
                              " was too slow to answer within the time limit earlier in this fill");
  EXPECT_EQ(peer.Connections(), 1u);
}

// A body over the tile limit is a missing tile with its reason, whether its
// length is announced or not; the limit of a fill is shared out among its
// connections.
TEST(DownloadTile, ABodyOverTheTileLimitIsAMissingTile) {
  const std::string endless =
      "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + std::string((16u << 20) + 1, 'x');
  const std::string announced = "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\n";
  const std::string small = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'x');
  struct TRow {
    const char* name;
    std::string answer;
    uint64_t limit;  // 0: the default
    std::string reason;
  };
  const TRow rows[] = {
      {"no length, one byte over 16 MiB", endless, 0, "answer too large (over 16 MiB)"},
      {"announced one byte over 16 MiB", announced, 0, "answer too large (over 16 MiB)"},
      {"a limit of 1000 bytes", small, 1000, "answer too large (over 1000 bytes)"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(ScriptedAnswer{row.answer});
    const TSettings settings = DirectTo(peer);
    // The default is the limit of a stack built from the settings; another
    // limit is given to the endpoint itself.
    std::optional<satview::TTileStack> stack;
    std::optional<satview::THttpEndpoint> endpoint;
    satview::TTileSource* source = nullptr;
    if (row.limit == 0) {
      source = &stack.emplace(settings).Source();
    } else {
      satview::THttpEndpointSettings http;
      http.Url = TileUrlForm(settings);
      http.MaxBodySize = row.limit;
      source = &endpoint.emplace(http);
    }
    const satview::TTileAnswer answer = source->Fetch({TTileId{16, 7, 6}, {}, {}});
    EXPECT_FALSE(answer.Arrived);
    EXPECT_TRUE(answer.Body.empty());
    ASSERT_TRUE(answer.Failure);
    EXPECT_EQ(answer.Failure->Reason, "tile server " + peer.HostPort() + ": " + row.reason);
  }
  EXPECT_EQ(TileBodyLimit(1), 16u << 20);
  EXPECT_EQ(TileBodyLimit(8), 16u << 20);
  EXPECT_EQ(TileBodyLimit(16), 8u << 20);
  EXPECT_EQ(TileBodyLimit(0), 16u << 20);
}

// Through the authenticating proxy: a wrong password (this proxy answers 401)
// is told as the proxy's answer with a hint at the settings, never with the
// credentials.
TEST(DownloadTile, ProxyRefusalNamesTheSettingsNotTheSecret) {
  satview::test::TinyproxyProcess proxy;
  ScriptedPeer server(ScriptedAnswer{Answer("HTTP/1.1 200 OK\r\n", GradientJpeg(256, 256))});
  TSettings settings = proxy.SettingsFor(server.HostPort());
  settings.ProxyPassword += "x";
  satview::TTileStack stack(settings);
  const satview::TTileAnswer answer = stack.Source().Fetch({TTileId{16, 7, 6}, {}, {}});
  EXPECT_FALSE(answer.Arrived);
  ASSERT_TRUE(answer.Failure);
  EXPECT_EQ(answer.Failure->Status, 401);
  EXPECT_EQ(answer.Failure->Party, satview::TFailureParty::Proxy);
  EXPECT_EQ(answer.Failure->Reason, "proxy 127.0.0.1:" + std::to_string(proxy.Port()) +
                                        " answered 401 Unauthorized (check ProxyUsername and ProxyPassword)");
  EXPECT_EQ(answer.Failure->Reason.find(proxy.Username()), std::string::npos);
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(BuildTileUrl, UsesTheConfiguredHost) {
  TSettings settings;
  settings.TileServerHost = "127.0.0.1:8081";
  satview::InstallRun(settings);
  EXPECT_EQ(BuildTileUrl(4, 7, 6), "http://127.0.0.1:8081/kh?n=404&v=9&t=tqssr");
}

TEST(BuildTileUrl, WithoutHostNamesTheWaysToSetIt) {
  satview::InstallRun(TSettings{});
  try {
    BuildTileUrl(4, 7, 6);
    FAIL() << "no error without a tile server host";
  } catch (const ESettingsError& e) {
    EXPECT_STREQ(e.what(),
                 "TileServerHost is not set: put TileServerHost=HOST in the settings file, set "
                 "SATVIEW_TILE_SERVER_HOST or pass --tile-server-host HOST");
  }
}

}  // namespace
