#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tiles/TileId.h"
#include "UnitGMaps/TileSource.h"
#include "platform/HttpClient.h"

namespace satview {

class TJPEGImage;
class TTileImage;
struct TSettings;

// One tile's answer, before anything is decoded: Arrived when the server
// answered 200 with a body that was kept (the meaning DownloadTile gives to
// "true"); Body then holds every byte of it.
struct TTileAnswer {
  bool Arrived = false;
  int Status = -1;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;  // the answer's, as received
  bool Complete = false;  // Arrived, and every byte the answer announced came (not cut short)
};

struct TDownloadOptions;

// The one tile exchange under DownloadTile and every other way a fill gets
// tiles: the URL (key form or template), the proxy and its credentials, the
// User-Agent, the extra CA file, the fill's memory of silent peers and the
// time limits, with extra request headers (a cache's validators). A missing
// tile is told to Options.OnFailure with its reason.
TTileAnswer FetchTile(const TTileId& Tile, const TSettings& Settings, const TDownloadOptions& Options,
                      const std::vector<std::pair<std::string, std::string>>& ExtraHeaders = {});

// Fetches one tile's answer. May be called from several threads at once.
// Failures of the request are an answer without a tile; a fault of the
// configuration (no tile server host) is raised.
using TTileFetch = std::function<TTileAnswer(const TTileId& Tile)>;

// The exchange DownloadTile makes, with the settings and limits given: a
// fresh client and one connection per call.
TTileAnswer FetchTileAnswer(const TTileId& Tile, const TSettings& Settings, const THttpTimeouts& Timeouts = {});
TTileFetch HttpTileFetch(const TSettings& Settings, const THttpTimeouts& Timeouts = {});
TTileFetch HttpTileFetch(const TSettings& Settings, const TDownloadOptions& Options);

// Loads a kept body into Image exactly as DownloadTile does, raising what
// loading raises (EJPEG 53 for a body that is not a JPEG image).
void LoadTileBody(TJPEGImage& Image, const std::string& Body);
// The same for a URL template's tiles, which may also be PNG.
void LoadTileBody(TTileImage& Image, const std::string& Body);

}  // namespace satview
