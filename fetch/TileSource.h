#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "tiles/TileId.h"

namespace satview {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// Which party kept a tile from arriving.
enum class TFailureParty {
  Proxy,       // the proxy refused, failed or stayed silent
  Server,      // the tile server answered without a tile, or broke its answer
  Limit,       // one of our own limits (line length, header lines, body size)
  Network,     // the tile server could not be reached (name, route, time limit)
  NotInCache,  // offline, and the cache does not hold the tile
  Local,       // something failed on this machine while the tile was fetched
};

// Why one tile is missing.
struct TTileFailure {
  // One line without credentials: "proxy 127.0.0.1:3128 answered 407 Proxy
  // Authentication Required (check ProxyUsername and ProxyPassword)".
  std::string Reason;
  int Status = -1;  // the HTTP status that was answered; -1 when none arrived
  TFailureParty Party = TFailureParty::Server;
};

// One tile's answer, before anything is decoded.
struct TTileAnswer {
  // The server answered 200 with a body that was kept (the meaning
  // DownloadTile gives to "true"); Body then holds every byte of it.
  bool Arrived = false;
  // Arrived, and every byte the answer announced came (not cut short).
  bool Complete = false;
  int Status = -1;
  std::string Body;
  std::string MediaType;  // the answer's Content-Type; empty when it gave none
  // The answer's freshness headers as received (Cache-Control, Pragma,
  // Expires, Date, ETag, Last-Modified), in their order.
  THeaderList Freshness;
  // Answered by a cache layer without asking the service: nothing was
  // requested, so no pause is owed for it.
  bool FromCache = false;
  // Set when no tile arrived, except for a 304, which answers a conditional
  // request and is not a missing tile.
  std::optional<TTileFailure> Failure;
};

// One tile asked for.
struct TTileRequest {
  TTileId Tile;
  // Conditional headers (If-None-Match, If-Modified-Since) of a layer that
  // already holds a version of the tile.
  THeaderList Validators;
  // A fill that was cancelled: waits end soon after, with a failure.
  std::stop_token Stop;
};

// What kind of tile body a caller can draw: the key form's services send
// JPEG, a URL template's may also send PNG.
enum class TMediaAccept { JpegOnly, JpegOrPng };

// Where tiles come from: one layer of a fetch stack. A layer either talks to
// a service itself (HTTP, a local file) or wraps another layer (a cache, a
// prefetcher) and implements the same calls around it.
class TTileSource {
 public:
  virtual ~TTileSource() = default;

  // Told every tile a fill will ask for, in the order it will ask, before the
  // first request; a fill that is cancelled has Stop requested. A layer that
  // fetches ahead starts here; a wrapping layer passes it on.
  virtual void Prepare(const std::vector<TTileId>& Tiles, std::stop_token Stop) = 0;

  // The tile's answer. A failure to get the tile is an answer without a tile
  // (with its reason); a fault of the configuration (no tile server host, a
  // bad template) is raised. May be called from several threads at once.
  virtual TTileAnswer Fetch(const TTileRequest& Request) = 0;
};

}  // namespace satview
