#include "UnitGMaps/TileDownload.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "UnitGMaps/Settings.h"
#include "tiles/TileAddress.h"
#include "UnitGMaps/TileFetch.h"
#include "tiles/TileUrlTemplate.h"
#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"
#include "base/Text.h"
#include "platform/TileImage.h"

namespace satview {

namespace {

// "host:port" of url ("http://host[:port]/..."), as the reasons name the
// server: with the scheme's port when the URL gives none.
std::string Authority(std::string_view url) {
  const size_t scheme = url.find("://");
  const bool https = scheme == 5;
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  const size_t bracket = authority.rfind(']');
  if (authority.find(':', bracket == std::string_view::npos ? 0 : bracket) != std::string_view::npos)
    return std::string(authority);
  return std::string(authority) + (https ? ":443" : ":80");
}

// The peer's own words go into a line of ours: printable ASCII only, and not
// without end.
std::string Printable(std::string_view text) {
  constexpr size_t kMax = 200;
  std::string out;
  for (unsigned char c : text.substr(0, kMax)) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

// Why the request gave no tile, in one line without credentials: the
// client's own reason, or, for an answer the client takes but that holds no
// tile (a 2xx other than 200), the code the server answered.
TTileFailure FailureOf(const TIdHTTP& http, const std::string& url) {
  TTileFailure failure;
  failure.Status = http.ResponseCode();
  const THttpFailure& client = http.LastFailure();
  if (client.Kind != THttpFailure::TKind::None) {
    failure.Reason = Printable(client.Reason);
    return failure;
  }
  failure.Reason = "tile server " + Authority(url) + " answered " +
                   std::to_string(http.ResponseCode()) + " (only 200 brings a tile)";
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
  const TTileAnswer answer = FetchTile(tile, settings, options);
  if (!answer.Arrived) return false;
  TMemoryStream stream;
  stream.Write(answer.Body.data(), answer.Body.size());
  stream.SetPosition(0);
  Load(image, stream, settings);
  return true;
}

}  // namespace

TTileAnswer FetchTile(const TTileId& tile, const TSettings& settings, const TDownloadOptions& options,
                      const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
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
  http.RequestOptions.ExtraHeaders = extraHeaders;
  http.TlsCaFile = settings.TlsCaFile;
  http.PeerHealth = options.PeerHealth;
  http.Limits.MaxBodySize = options.MaxBodySize;
  http.Pool = options.Pool;

  TMemoryStream stream;
  try {
    http.Get(url, stream);
  } catch (const std::exception&) {
    // Every failure of the request means "no tile", unless the peer itself
    // cut a 200 short: then what came is the tile.
  }
  TTileAnswer answer;
  answer.Status = http.ResponseCode();
  answer.Headers = http.ResponseHeaders();
  // A 200 whose body was thrown away (it carried a Location header) holds no
  // tile: reporting it as one would hand an empty picture to the painter. Nor
  // does one we gave up on (a limit or time limit passed).
  const bool delivered = http.Outcome() == THttpOutcome::Complete || http.Outcome() == THttpOutcome::CutShort;
  answer.Arrived = answer.Status == 200 && !http.BodyDiscarded() && delivered;
  answer.Complete = answer.Arrived && http.Outcome() == THttpOutcome::Complete;
  if (answer.Arrived) {
    answer.Body.assign(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  } else if (options.OnFailure && answer.Status != 304) {
    // A 304 answers a cache's conditional request: not a missing tile.
    options.OnFailure(tile, FailureOf(http, url));
  }
  return answer;
}

uint64_t TileBodyLimit(int connections) {
  return std::min(kTileMaxBodySize, kFillBodyBudget / static_cast<uint64_t>(std::max(connections, 1)));
}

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

}  // namespace satview
