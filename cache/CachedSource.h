#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cache/TileCache.h"
#include "fetch/TileSource.h"
#include "tiles/TileGeometry.h"

namespace satview {

class TGraphic;

// The cache as a layer of the fetch stack: answers from the cache while the
// stored tile is fresh, asks the layer below conditionally for a stale one (a
// 304 keeps its bytes), and stores every whole, decodable tile the layer
// below delivers (handing up the picture its check decoded, so that a fill
// decodes each tile once). Offline, only the cache answers and the tiles it lacks are
// counted. Safe to call from several threads at once; cache errors (a
// damaged or foreign file) are raised for the tile at hand, except that a
// cache that cannot be written (a full disk, a read-only file) stops storing
// for the rest of the stack's life and says why in StoreFailure.
class TCachedSource : public TTileSource {
 public:
  // AcceptPng: the caller draws PNG tiles too (a URL template's), so they
  // are kept. DefaultLife: how long an answer that states no life stays
  // fresh (CacheDays). TileSize: the pixels a side of the source's tiles.
  TCachedSource(TTileCache& Cache, TTileSource& Network, bool Offline,
                TCacheClock Clock = std::chrono::system_clock::now, bool AcceptPng = false,
                std::chrono::seconds DefaultLife = std::chrono::seconds(0), int32_t TileSize = kTileSize);

  void Prepare(const std::vector<TTileId>& Tiles, std::stop_token Stop) override;
  TTileAnswer Fetch(const TTileRequest& Request) override;
  // A cached body that the caller could not decode is removed; online the
  // tile is fetched afresh from the layer below (once: the fresh body is
  // never given from the cache), offline it is missing with a reason naming
  // the cache. A body the cache does not hold is not its own: nothing.
  std::optional<TTileAnswer> Reject(const TTileRequest& Request, const std::string& Body) override;

  // Tiles asked for offline that the cache did not hold.
  int Missing() const { return missing_.load(); }

  // What was asked of the layer below, counted as a caller counts the answers
  // it takes (Bytes: the bodies of those that arrived). Shared, so that the
  // counts can be read once every worker above has been joined, including
  // the answers fetched ahead that no caller took.
  struct TBelowCounts {
    std::atomic<int64_t> Asked{0};
    std::atomic<uint64_t> Bytes{0};
  };
  std::shared_ptr<const TBelowCounts> BelowCounts() const { return below_; }

  // Offline, a tile the cache lacks is drawn from the deepest zoom above it
  // that the cache holds: the part of that tile over it, enlarged to the
  // tile's size (as a view past the deepest zoom enlarges its tiles). Off
  // unless asked for.
  void DrawFromShallowerZooms(bool On) { shallower_ = On; }
  // The layer above bounds what waits by the pictures' size too: a picture
  // larger than a tile is then handed up as well, rather than decoded again
  // above. Off by default.
  void HandUpPicturesOfAnySize(bool On) { pictures_of_any_size_ = On; }
  // How many tiles were drawn so, by the zoom they came from and the zoom
  // that was asked for, in that order.
  struct TShallowerCount {
    int32_t FromZoom = 0;
    int32_t AskedZoom = 0;
    int Tiles = 0;
  };
  std::vector<TShallowerCount> DrawnFromShallower() const;

  // Why tiles stopped being stored, or the cache is not used in full
  // (TTileCache::Trouble); empty while they are.
  std::string StoreFailure() const;

 private:
  // Runs a write to the cache unless writing has failed already.
  template <class TWrite>
  void Store(TWrite write);
  // Asks the layer below, conditionally when Cached holds a version, and
  // keeps what it answers if that is a whole, decodable tile.
  TTileAnswer FetchBelow(const TTileRequest& Request, std::optional<TCachedTile> Cached);
  TTileAnswer AskBelow(const TTileRequest& Request, std::optional<TCachedTile> Cached);
  // Offline, a stored tile that does not decode (removed, unless the cache
  // is only read).
  TTileAnswer DamagedCopy() const;
  void DropCopy(const TTileId& Tile);
  // Tile from the deepest cached zoom above it, if the cache holds one.
  std::optional<TTileAnswer> FromShallower(const TTileId& Tile);

  TTileCache& cache_;
  TTileSource& network_;
  bool offline_;
  TCacheClock clock_;
  bool accept_png_;
  int64_t tile_pixels_;  // of one tile at the source's size
  std::chrono::seconds default_life_;
  std::atomic<int> missing_{0};
  std::shared_ptr<TBelowCounts> below_ = std::make_shared<TBelowCounts>();
  bool shallower_ = false;
  bool pictures_of_any_size_ = false;
  int32_t tile_size_;
  mutable std::mutex shallower_mutex_;
  std::map<std::pair<int32_t, int32_t>, int> shallower_counts_;  // (from, asked) zoom
  mutable std::mutex store_mutex_;
  std::string store_failure_;
};

// True when Body is a whole JPEG that decodes without error (it ends with the
// end-of-image marker, which the decoder would pad silently, and every scan
// line decodes), or with AcceptPng also a PNG that ends with its IEND chunk
// and decodes.
bool IsWholeDecodableTile(const std::string& Body, bool AcceptPng);
// The picture of Body, decoded, when IsWholeDecodableTile holds; else null.
// Drawing it gives what drawing the decoder's picture of Body gives.
std::shared_ptr<TGraphic> DecodeWholeTile(const std::string& Body, bool AcceptPng);
// Only what is cheap to see: a JPEG that starts with its start-of-image and
// ends with its end-of-image marker, or with AcceptPng a PNG that starts with
// its signature and ends with its IEND chunk. Whether it decodes is found by
// whoever draws it.
bool LooksLikeWholeTile(const std::string& Body, bool AcceptPng);

}  // namespace satview
