#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "UnitGMaps/TileFetch.h"
#include "cache/TileCache.h"

namespace satview {

// What the cache knows of a stored tile's version, sent back so that the
// server can answer 304 instead of the whole tile. Empty members are not sent.
struct TTileValidators {
  std::string ETag;          // as If-None-Match
  std::string LastModified;  // as If-Modified-Since
};

// Fetches a tile from the network, conditionally when Known has a validator.
// May be called from several threads at once.
using TTileRevalidate = std::function<TTileAnswer(const TTileId& Tile, const TTileValidators& Known)>;

// A tile fetch that answers from the cache while the stored tile is fresh,
// revalidates a stale one (a 304 keeps its bytes), and stores every whole,
// decodable tile the network delivers. Offline, only the cache answers and
// the tiles it lacks are counted. Safe to call from several threads at once;
// cache errors (a damaged or foreign file) are raised for the tile at hand.
class TCachedFetch {
 public:
  TCachedFetch(TTileCache& Cache, TTileRevalidate Network, bool Offline,
               TCacheClock Clock = std::chrono::system_clock::now);

  TTileAnswer Fetch(const TTileId& Tile);
  TTileFetch AsFetch();

  // Tiles asked for offline that the cache did not hold.
  int Missing() const { return missing_.load(); }

 private:
  TTileCache& cache_;
  TTileRevalidate network_;
  bool offline_;
  TCacheClock clock_;
  std::atomic<int> missing_{0};
};

// True when body is a whole JPEG that decodes without error: it ends with the
// end-of-image marker (the decoder would pad a cut-off body silently) and
// every scan line decodes.
bool IsWholeDecodableJpeg(const std::string& Body);

}  // namespace satview
