#include "UnitGMaps/TileDownload.h"

#include <exception>
#include <string>
#include <string_view>

#include "UnitGMaps/Settings.h"
#include "UnitGMaps/TileAddress.h"
#include "UnitGMaps/TileUrlTemplate.h"
#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"
#include "platform/Text.h"
#include "platform/TileImage.h"

namespace {

// "host:port" of url ("http://host:port/..."), as the reasons name the server.
std::string_view Authority(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return url.substr(0, url.find_first_of("/?#"));
}

// The peer's own words go into a line of ours: printable ASCII only, and short.
std::string Printable(std::string_view text) {
  constexpr size_t kMax = 80;
  std::string out;
  for (unsigned char c : text.substr(0, kMax)) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

bool UsesProxy(const TSettings& settings) { return !settings.ProxyServer.empty(); }

std::string ProxyName(const TSettings& settings) {
  return "proxy " + settings.ProxyServer + ":" + std::to_string(settings.ProxyPort);
}

// The phrase after the code in a status line ("HTTP/1.1 404 Not Found").
std::string_view Phrase(std::string_view statusLine) {
  const size_t code = statusLine.find(' ');
  if (code == std::string_view::npos) return {};
  const size_t phrase = statusLine.find(' ', code + 1);
  if (phrase == std::string_view::npos) return {};
  return statusLine.substr(phrase + 1);
}

// Why the request for url gave no tile, in one line without credentials.
// status is the answered code (-1 when none came), what the error's text.
TTileFailure FailureOf(const TSettings& settings, const std::string& url, int status, bool bodyDiscarded,
                       const std::string& what) {
  TTileFailure failure;
  failure.Status = status;
  const std::string server = "tile server " + std::string(Authority(url));
  if (status < 0) {
    failure.Reason = (UsesProxy(settings) ? ProxyName(settings) : server) + ": " + Printable(what);
    return failure;
  }
  // Credentials are asked for by the proxy, not by the server behind it.
  const bool credentials = UsesProxy(settings) && (status == 407 || status == 401);
  std::string phrase = Printable(Phrase(what));
  failure.Reason = (credentials ? ProxyName(settings) : server) + " answered " + std::to_string(status);
  if (!phrase.empty()) failure.Reason += " " + phrase;
  if (status == 200 && bodyDiscarded) failure.Reason += " with a Location header, which holds no tile";
  // The client takes every 2xx; a tile comes only with 200.
  if (status != 200 && status / 100 == 2) failure.Reason += " (only 200 brings a tile)";
  if (credentials) failure.Reason += " (check ProxyUsername and ProxyPassword)";
  return failure;
}

// Only a URL template's service may send PNG; the key URL's answers are JPEG
// or EJPEG 53, whatever image they go into.
void Load(TJPEGImage& image, TMemoryStream& stream, const TSettings&) { image.LoadFromStream(stream); }

void Load(TTileImage& image, TMemoryStream& stream, const TSettings& settings) {
  if (settings.TileUrl.empty()) {
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    stream.SetPosition(0);
  }
  image.LoadFromStream(stream);
}

template <class TImage>
bool Download(TImage& image, const TTileId& tile, const TSettings& settings, const TDownloadOptions& options) {
  // A missing tile server host or a bad template is a configuration fault, not
  // a missing tile: it stays outside the catch below and reaches the caller.
  const std::string url = TileUrlFor(settings, tile);

  TIdHTTP http;
  http.Timeouts = options.Timeouts;
  http.ProxyParams.ProxyPort = settings.ProxyPort;
  http.ProxyParams.ProxyServer = settings.ProxyServer;
  http.ProxyParams.BasicAuthentication = true;
  http.ProxyParams.ProxyUsername = settings.ProxyUsername;
  http.ProxyParams.ProxyPassword = settings.ProxyPassword;
  http.RequestOptions.UserAgent = settings.UserAgent;

  TMemoryStream stream;
  std::string what;
  try {
    http.Get(url, stream);
  } catch (const std::exception& e) {
    // Every failure of the request means "no tile"; the status code decides.
    what = e.what();
  }
  // A 200 whose body was thrown away (it carried a Location header) holds no
  // tile: reporting it as one would hand an empty picture to the painter.
  if (http.ResponseCode() != 200 || http.BodyDiscarded()) {
    if (options.OnFailure)
      options.OnFailure(tile, FailureOf(settings, url, http.ResponseCode(), http.BodyDiscarded(), what));
    return false;
  }

  stream.SetPosition(0);
  Load(image, stream, settings);
  return true;
}

}  // namespace

std::string BuildTileUrl(int32_t Depth, int32_t X, int32_t Y) {
  return TileKeyUrl(RequireTileServerHost(GetSettings()), Depth, X, Y);
}

std::string TileUrlFor(const TSettings& settings, const TTileId& tile) {
  if (settings.TileUrl.empty())
    return TileKeyUrl(RequireTileServerHost(settings), tile.Depth(), tile.X, tile.Y);
  return ParseTileUrlTemplate(settings.TileUrl, settings.TileSubdomains).Expand(tile);
}

bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level) {
  return DownloadTile(Image, X, Y, Level, GetSettings());
}

bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level, const TSettings& settings,
                  const THttpTimeouts& timeouts) {
  TDownloadOptions options;
  options.Timeouts = timeouts;
  return Download(Image, TTileId{Level, X, Y}, settings, options);
}

bool DownloadTile(TJPEGImage& Image, const TTileId& Tile, const TSettings& Settings,
                  const TDownloadOptions& Options) {
  return Download(Image, Tile, Settings, Options);
}

bool DownloadTile(TTileImage& Image, const TTileId& Tile, const TSettings& Settings,
                  const TDownloadOptions& Options) {
  return Download(Image, Tile, Settings, Options);
}

TTileSource DownloadTileSource() {
  return [](TJPEGImage& image, const TTileId& tile) {
    return DownloadTile(image, tile.X, tile.Y, tile.Level);
  };
}

TTileSource DownloadTileSource(const TSettings& settings, const THttpTimeouts& timeouts) {
  return [settings, timeouts](TJPEGImage& image, const TTileId& tile) {
    return DownloadTile(image, tile.X, tile.Y, tile.Level, settings, timeouts);
  };
}

TTileImageSource DownloadTileImageSource(const TSettings& settings, const TDownloadOptions& options) {
  return [settings, options](TTileImage& image, const TTileId& tile) {
    return DownloadTile(image, tile, settings, options);
  };
}
