#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cache/CacheError.h"
#include "cache/CacheSource.h"
#include "cache/Freshness.h"
#include "tiles/TileId.h"

namespace satview {

class TSqliteDatabase;
class TSqliteStatement;

// A tile as the cache keeps it.
struct TCachedTile {
  std::string Bytes;
  TFreshness Freshness;

  bool Fresh(TCacheTime now) const { return Freshness.FreshAt(now); }
};

// The wall clock, a seam for tests.
using TCacheClock = std::function<std::chrono::system_clock::time_point()>;

// A disk cache of one tile source's tiles in one MBTiles file, which other
// tools (GDAL, QGIS, sqlite3) can open. Besides the standard tables it keeps
// for each tile when it was fetched, the answer's freshness and validators,
// and when it was last used; the tiles' total size stays within a bound by
// dropping the least recently used.
//
// One object may be shared by threads; several processes may use the same
// file at once (WAL journal, waits on a busy file up to a time-out). A file
// that is not a SQLite database, is damaged, or holds another source's tiles
// raises ECacheError and is left exactly as it was. Every method raises
// ECacheError when the file cannot be read or written, for instance when
// another process keeps it locked beyond the busy time-out.
class TTileCache {
 public:
  // Opens or creates folder/CacheFileName(sourceKey). Missing folders are made
  // with mode 0700 and a new file gets mode 0600. User-info in sourceKey is
  // dropped first, so the same source with other credentials shares the file.
  TTileCache(const std::filesystem::path& folder, std::string_view sourceKey, uint64_t maxBytes,
             TCacheClock clock = std::chrono::system_clock::now);
  // Writes the pending last-use times; never throws.
  ~TTileCache();
  TTileCache(const TTileCache&) = delete;
  TTileCache& operator=(const TTileCache&) = delete;

  static std::string CacheFileName(std::string_view sourceKey) { return satview::CacheFileName(sourceKey); }

  const std::filesystem::path& Path() const { return path_; }
  const std::string& SourceKey() const { return source_key_; }

  // The stored tile, fresh or stale, or nullopt. A hit counts as a use; the
  // last-use times are written in batches, not on every read.
  std::optional<TCachedTile> Get(const TTileId& id);
  // Stores a whole, decodable tile (the caller checks), replacing an older
  // copy, then drops least recently used tiles while the total is above the
  // bound. A no-store answer, or a tile larger than the bound, is not kept
  // and drops the older copy. Raises ECacheError for empty bytes or a tile
  // outside the pyramid.
  void Put(const TTileId& id, std::string_view bytes, const TFreshness& freshness);
  // After a 304: the kept bytes get the new freshness. Validators the answer
  // did not repeat are kept. Does nothing when the tile is not stored.
  void Refresh(const TTileId& id, const TFreshness& freshness);
  // Counts a use of the tile for the least-recently-used order.
  void Touch(const TTileId& id);
  // Writes the pending last-use times now.
  void Flush();

  // The sum of the stored tiles' sizes, as the bound counts it.
  uint64_t TotalBytes();
  uint64_t MaxBytes() const { return max_bytes_; }

 private:
  struct TStatements;
  struct TTileKey {
    int64_t Zoom;
    int64_t Column;
    int64_t Row;
    friend auto operator<=>(const TTileKey&, const TTileKey&) = default;
  };
  static TTileKey KeyOf(const TTileId& id);

  void Open();
  void CheckOwnership();
  void CreateSchema();
  int64_t NowMillis() const;
  void WriteTouchesLocked();
  void FlushLocked();
  void EvictLocked();
  void NoteZoomLocked(int64_t zoom);

  std::filesystem::path path_;
  std::string source_key_;
  uint64_t max_bytes_;
  TCacheClock clock_;

  std::mutex mutex_;
  std::unique_ptr<TSqliteDatabase> db_;
  std::unique_ptr<TStatements> statements_;
  // Tiles used since the last write, with the time of their last use.
  std::map<TTileKey, int64_t> pending_touches_;
  bool format_settled_ = false;
};

}  // namespace satview
