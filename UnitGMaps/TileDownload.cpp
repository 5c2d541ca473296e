#include "UnitGMaps/TileDownload.h"

#include <exception>
#include <string>

#include "UnitGMaps/Settings.h"
#include "UnitGMaps/TileAddress.h"
#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"

std::string BuildTileUrl(int32_t Depth, int32_t X, int32_t Y) {
  return TileKeyUrl(RequireTileServerHost(GetSettings()), Depth, X, Y);
}

bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level) {
  return DownloadTile(Image, X, Y, Level, GetSettings());
}

bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level, const TSettings& settings,
                  const THttpTimeouts& timeouts) {
  // A missing tile server host is a configuration fault, not a missing tile:
  // it stays outside the catch below and reaches the caller.
  const std::string url = TileKeyUrl(RequireTileServerHost(settings), DepthOfLevel(Level), X, Y);

  TIdHTTP http;
  http.Timeouts = timeouts;
  http.ProxyParams.ProxyPort = settings.ProxyPort;
  http.ProxyParams.ProxyServer = settings.ProxyServer;
  http.ProxyParams.BasicAuthentication = true;
  http.ProxyParams.ProxyUsername = settings.ProxyUsername;
  http.ProxyParams.ProxyPassword = settings.ProxyPassword;

  TMemoryStream stream;
  try {
    http.Get(url, stream);
  } catch (const std::exception&) {
    // Every failure of the request means "no tile", unless the peer itself
    // cut a 200 short: then what came is the tile.
  }
  // A 200 whose body was thrown away (it carried a Location header) holds no
  // tile: reporting it as one would hand an empty picture to the painter. Nor
  // does one we gave up on (a limit or time limit passed).
  const bool delivered = http.Outcome() == THttpOutcome::Complete || http.Outcome() == THttpOutcome::CutShort;
  if (http.ResponseCode() != 200 || http.BodyDiscarded() || !delivered) return false;

  stream.SetPosition(0);
  Image.LoadFromStream(stream);
  return true;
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
