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

#include <sys/types.h>

#include "cache/CacheError.h"
#include "cache/CacheSource.h"
#include "cache/Freshness.h"
#include "local/SqliteReadBound.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileId.h"

namespace satview {

class TSqliteDatabase;
class TSqliteStatement;

// A tile as the cache keeps it.
struct TCachedTile {
  std::string Bytes;
  TFreshness Freshness;

  bool Fresh(TCacheTime now, std::chrono::seconds defaultLife = std::chrono::seconds(0)) const {
    return Freshness.FreshAt(now, defaultLife);
  }
};

// The wall clock, a seam for tests.
using TCacheClock = std::function<std::chrono::system_clock::time_point()>;

// ReadOnly: the file is only read (an offline fill): it is never made, nothing
// is written into it, not even the last-use times, and a missing file is an
// empty cache.
enum class TCacheAccess { ReadWrite, ReadOnly };

// How a cache file is opened. BusyTimeout: how long another process holding
// the file locked is waited for, on each read or write.
struct TCacheOpening {
  TCacheAccess Access = TCacheAccess::ReadWrite;
  std::chrono::milliseconds BusyTimeout{5000};
  // How long one read of a tile may run (ECacheReadTimeout past it).
  TReadBound ReadBound;
};

inline TCacheOpening OpeningFor(TCacheAccess access) {
  TCacheOpening opening;
  opening.Access = access;
  return opening;
}

// A disk cache of one tile source's tiles in one MBTiles file, which other
// tools (GDAL, QGIS, sqlite3) can open. JPEG and PNG tiles are kept alike;
// the metadata's format is the first stored tile's (MBTiles has one format per
// file; a source that mixes them still has every tile kept, and readers that
// look at each tile's bytes, as satview and GDAL do, draw them all). Its
// bounds, minzoom and maxzoom take in every tile stored (eviction does not
// narrow them). Besides the standard tables it keeps
// for each tile when it was fetched, the answer's freshness and validators,
// and when it was last used; the tiles' total size stays within a bound by
// dropping the least recently used.
//
// One object may be shared by threads; several processes may use the same
// file at once (WAL journal, waits on a busy file up to a time-out). A file
// that is not a SQLite database or holds another source's tiles raises
// ECacheError at once; opening does not read the whole file, so damage inside
// it raises ECacheError when a damaged page is first read. Either way the file
// is left exactly as it was: after damage is seen nothing more is written, by
// this run or later ones (a mark beside the file keeps the verdict; see
// DamageMark). Opening only reads, unless the file is new. A file another
// process keeps locked beyond the busy time-out is read as far as it can be:
// when even reading is refused it is an empty cache from then on; writes
// raise ECacheError with CannotWrite(), and so do all writes after a first
// refused one, after the file was removed or replaced under this object
// (told by its device and inode, looked at before each write), and into a
// file marked damaged; Trouble() says why. Other failures to read raise
// ECacheError.
class TTileCache {
 public:
  // Opens or creates folder/CacheFileName(sourceKey). Missing folders are made
  // with mode 0700 and a new file gets mode 0600. User-info in sourceKey is
  // dropped first, so the same source with other credentials shares the file.
  TTileCache(const std::filesystem::path& folder, std::string_view sourceKey, uint64_t maxBytes,
             TCacheClock clock = std::chrono::system_clock::now, TCacheOpening opening = {});
  // Writes the pending last-use times; never throws.
  ~TTileCache();
  TTileCache(const TTileCache&) = delete;
  TTileCache& operator=(const TTileCache&) = delete;

  static std::string CacheFileName(std::string_view sourceKey) { return satview::CacheFileName(sourceKey); }

  const std::filesystem::path& Path() const { return path_; }
  const std::string& SourceKey() const { return source_key_; }

  // The stored tile, fresh or stale, or nullopt. A hit counts as a use; the
  // last-use times are written in batches, not on every read. A read past
  // the read bound raises ECacheReadTimeout.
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
  // Drops the tile (a stored tile that turned out not to decode). Does
  // nothing when the tile is not stored.
  void Remove(const TTileId& id);
  // Counts a use of the tile for the least-recently-used order.
  void Touch(const TTileId& id);
  // Writes the pending last-use times now.
  void Flush();

  // The sum of the stored tiles' sizes, as the bound counts it.
  uint64_t TotalBytes();
  uint64_t MaxBytes() const { return max_bytes_; }

  bool ReadOnly() const { return access_ == TCacheAccess::ReadOnly; }
  // Why the file is not used in full (locked, marked damaged, removed or
  // replaced, a refused write); empty while it is. A read-only cache asked
  // for as such has no trouble for it.
  std::string Trouble() const;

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
  // Raises ECacheError (CannotWrite) when nothing may be written now.
  void CheckWritableLocked();
  // Remembers why writes stop, the first reason only.
  void StopWritingLocked(const std::string& why);
  void CreateSchema();
  int64_t NowMillis() const;
  void PutLocked(const TTileId& id, const TTileKey& key, std::string_view bytes, const TFreshness& freshness);
  void RefreshLocked(const TTileKey& key, const TFreshness& freshness);
  void WriteTouchesLocked();
  void FlushLocked();
  void EvictLocked();
  void NoteZoomLocked(int64_t zoom);
  // Widens the metadata's bounds to take in the tile; returns them.
  TGeoRect NoteBoundsLocked(const TTileId& id);

  std::filesystem::path path_;
  std::string source_key_;
  uint64_t max_bytes_;
  TCacheClock clock_;
  TCacheAccess access_;
  std::chrono::milliseconds busy_timeout_;

  mutable std::mutex mutex_;
  // The file as opened, to see whether the path still names it.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string trouble_;
  bool writes_stopped_ = false;
  // Reading was refused for a lock: no more waits on the busy time-out.
  bool unreadable_ = false;
  std::unique_ptr<TSqliteDatabase> db_;
  std::unique_ptr<TStatements> statements_;
  TReadBound read_limit_;
  // Made last and destroyed first: it holds the connection's progress handler.
  std::unique_ptr<TSqliteReadBound> read_bound_;
  // Tiles used since the last write, with the time of their last use.
  std::map<TTileKey, int64_t> pending_touches_;
  bool format_settled_ = false;
  // The bounds as this object last wrote or read them; the file's only widen.
  std::optional<TGeoRect> bounds_;
};

}  // namespace satview
