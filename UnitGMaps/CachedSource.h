#pragma once

#include <atomic>
#include <functional>
#include <mutex>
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
// decodable tile the network delivers. A stored tile that does not decode is
// dropped and counts as not stored. Offline, only the cache answers and
// the tiles it lacks are counted. Safe to call from several threads at once;
// cache errors (a damaged or foreign file) are raised for the tile at hand,
// except that a cache that cannot be written (a full disk, a read-only file)
// stops storing for the rest of the fill and says why in StoreFailure.
class TCachedFetch {
 public:
  // AcceptPng: the caller draws PNG tiles too (a URL template's), so they
  // are kept. DefaultLife: how long an answer that states no life stays
  // fresh (CacheDays).
  TCachedFetch(TTileCache& Cache, TTileRevalidate Network, bool Offline,
               TCacheClock Clock = std::chrono::system_clock::now, bool AcceptPng = false,
               std::chrono::seconds DefaultLife = std::chrono::seconds(0));

  TTileAnswer Fetch(const TTileId& Tile);
  TTileFetch AsFetch();

  // Tiles asked for offline that the cache did not hold.
  int Missing() const { return missing_.load(); }

  // Why tiles stopped being stored; empty while they are.
  std::string StoreFailure() const;

 private:
  // Runs a write to the cache unless writing has failed already.
  template <class TWrite>
  void Store(TWrite write);

  TTileCache& cache_;
  TTileRevalidate network_;
  bool offline_;
  TCacheClock clock_;
  bool accept_png_;
  std::chrono::seconds default_life_;
  std::atomic<int> missing_{0};
  mutable std::mutex store_mutex_;
  std::string store_failure_;
};

// True when body is a whole JPEG that decodes without error: it ends with the
// end-of-image marker (the decoder would pad a cut-off body silently) and
// every scan line decodes.
bool IsWholeDecodableJpeg(const std::string& Body);
// The same for a JPEG, or with acceptPng also a PNG that ends with its IEND
// chunk and decodes.
bool IsWholeDecodableTile(const std::string& Body, bool AcceptPng);

}  // namespace satview
