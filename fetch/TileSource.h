#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "tiles/TileId.h"

namespace satview {

class TGraphic;

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// Which party kept a tile from arriving.
enum class TFailureParty {
  Proxy,       // the proxy refused, failed or stayed silent
  Server,      // the tile server answered without a tile, or broke its answer
  Limit,       // one of our own limits (line length, header lines, body size)
  Network,     // the tile server could not be reached (name, route, time limit)
  NotInCache,  // offline, and the cache does not hold the tile
  Cache,       // the cache's copy of the tile is damaged (it was removed)
  Local,       // something failed on this machine while the tile was fetched
  Range,       // the source declares no tile there (its zooms, its bounds): none was asked for
};

// Why one tile is missing.
struct TTileFailure {
  // One line without credentials: "proxy 127.0.0.1:3128 answered 407 Proxy
  // Authentication Required (check ProxyUsername and ProxyPassword)".
  std::string Reason;
  int Status = -1;  // the HTTP status that was answered; -1 when none arrived
  TFailureParty Party = TFailureParty::Server;
};

// One tile's answer: its bytes as they came (decoding is the caller's).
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
  // Set when no tile arrived, except for a 304, which answers a conditional
  // request and is not a missing tile.
  std::optional<TTileFailure> Failure;
  // The body came from a store of the stack's own (a fresh cached tile, or
  // any cached tile offline) without a request to the service, so no pause
  // is owed to it. A 304 was a request: its answer is not from the cache.
  bool FromCache = false;
  // Who gave the answer, as the reasons name it ("tile server host:port");
  // empty when the layer does not say.
  std::string Origin;
  // Body's picture, decoded already by a layer that had to decode it anyway
  // (the cache, before it keeps a tile), so that the caller need not decode
  // it again; null when the caller is to decode Body.
  std::shared_ptr<TGraphic> Picture;
  // When the answer's last byte was read, if the layer that read it says;
  // the clock's epoch otherwise. A layer that keeps answers for later passes
  // it on unchanged: for an answer read before it was asked for, the caller
  // counts from when it got it.
  std::chrono::steady_clock::time_point Received{};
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

  // The body of an answer this source gave for Request does not decode. A
  // layer that gave it from a store of its own drops it there and answers
  // again: from the layer below, or without a tile (naming the store) when
  // it may not ask. A wrapping layer passes the call on; a layer without a
  // store answers nothing, for the body was the service's.
  virtual std::optional<TTileAnswer> Reject(const TTileRequest& /*Request*/, const std::string& /*Body*/) {
    return std::nullopt;
  }

  // The fill waits until By, then asks for Next. A layer that talks to the
  // service may get ready for it meanwhile, never past By; by default
  // nothing is done, and a wrapping layer does not pass it on (it may answer
  // Next itself).
  virtual void Expect(const TTileId& /*Next*/, std::chrono::steady_clock::time_point /*By*/) {}
};

}  // namespace satview
