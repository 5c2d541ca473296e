#include "UnitGMaps/TileFetch.h"

#include <exception>

#include "UnitGMaps/Settings.h"
#include "UnitGMaps/TileAddress.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"

TTileAnswer FetchTileAnswer(const TTileId& tile, const TSettings& settings, const THttpTimeouts& timeouts) {
  // A missing host is a fault of the configuration, not a missing tile: it is
  // raised before the request, outside the catch below.
  const std::string url = TileKeyUrl(RequireTileServerHost(settings), tile.Depth(), tile.X, tile.Y);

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
    // As in DownloadTile: the status code alone decides.
  }
  TTileAnswer answer;
  answer.Status = http.ResponseCode();
  answer.Arrived = answer.Status == 200 && !http.BodyDiscarded();
  if (answer.Arrived) answer.Body.assign(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
  return answer;
}

TTileFetch HttpTileFetch(const TSettings& settings, const THttpTimeouts& timeouts) {
  return [settings, timeouts](const TTileId& tile) { return FetchTileAnswer(tile, settings, timeouts); };
}

void LoadTileBody(TJPEGImage& image, const std::string& body) {
  TMemoryStream stream;
  stream.Write(body.data(), body.size());
  stream.SetPosition(0);
  image.LoadFromStream(stream);
}
