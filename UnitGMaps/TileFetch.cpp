/*
 * Wraps the tile exchange for callers with fixed settings, and loads kept bodies into images. Each
 * HttpTileFetch captures copies of its arguments, so the function it returns may outlive them.
 * Both LoadTileBody forms pass the body through a memory stream, since the images load from
 * streams.
 */
#include "UnitGMaps/TileFetch.h"

#include <exception>

#include "UnitGMaps/Settings.h"
#include "tiles/TileAddress.h"
#include "UnitGMaps/TileDownload.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"
#include "platform/TileImage.h"

namespace satview {

TTileAnswer FetchTileAnswer(const TTileId& tile, const TSettings& settings, const THttpTimeouts& timeouts) {
  TDownloadOptions options;
  // Only the time limits differ from the default options.
  options.Timeouts = timeouts;
  return FetchTile(tile, settings, options);
}

TTileFetch HttpTileFetch(const TSettings& settings, const THttpTimeouts& timeouts) {
  return [settings, timeouts](const TTileId& tile) { return FetchTileAnswer(tile, settings, timeouts); };
}

TTileFetch HttpTileFetch(const TSettings& settings, const TDownloadOptions& options) {
  return [settings, options](const TTileId& tile) { return FetchTile(tile, settings, options); };
}

void LoadTileBody(TJPEGImage& image, const std::string& body) {
  TMemoryStream stream;
  stream.Write(body.data(), body.size());
  // Writing moved the position to the end of the body; loading has to start at its first byte.
  stream.SetPosition(0);
  image.LoadFromStream(stream);
}

void LoadTileBody(TTileImage& image, const std::string& body) {
  TMemoryStream stream;
  stream.Write(body.data(), body.size());
  stream.SetPosition(0);
  image.LoadFromStream(stream);
}

}  // namespace satview
