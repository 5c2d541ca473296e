#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Errors.h"
#include "local/SqliteReadBound.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileId.h"

struct sqlite3;
struct sqlite3_stmt;

namespace satview {

// A local tile source that cannot be used as given (a missing or foreign
// file); what() names the file and says why.
class ELocalSourceError : public Exception {
 public:
  using Exception::Exception;
};

// One tile read from an MBTiles file, or why it was not.
struct TMBTilesRead {
  enum class TProblem {
    None,      // Bytes holds the tile as stored
    NoTile,    // the file has no row for the tile
    TooLarge,  // the stored tile is larger than the limit (it was not read)
    Failed,    // SQLite could not read it (locked too long, damaged); Message says why
    TimedOut,  // the read took longer than the reader's bound and was cut off
  };
  std::optional<std::string> Bytes;
  TProblem Problem = TProblem::None;
  std::string Message;
};

// What an MBTiles file's metadata declares of its tiles; each part unset
// when the file does not say, or says something that is not a zoom (0..20)
// or W,S,E,N bounds, for a file is drawn from rather than refused for its
// metadata.
struct TMBTilesRange {
  std::optional<int32_t> MinZoom;
  std::optional<int32_t> MaxZoom;
  std::optional<TGeoRect> Bounds;
};

// The tiles of an MBTiles file: SQLite with a "tiles" table or view whose rows
// are counted from the south (tile_row = 2^z - 1 - y). The file is opened
// read-only and never made: another program (a satview cache, GDAL) may write
// it meanwhile, SQLite's own locking keeps each read whole, and a writer's
// lock is waited on for a bounded time. Safe to share between threads.
class TMBTilesReader {
 public:
  // Raises ELocalSourceError naming the file when it is missing, not a
  // regular file, not SQLite, or has no usable "tiles" table or view. A
  // readBound above zero cuts off every read (a slow "tiles" view, a lock
  // held) that takes longer; zero leaves reads unbounded but for the wait on
  // a writer's lock. Clock times the reads (a seam for tests).
  explicit TMBTilesReader(const std::string& path, std::chrono::milliseconds readBound = {},
                          TReadClock clock = std::chrono::steady_clock::now);
  ~TMBTilesReader();
  TMBTilesReader(const TMBTilesReader&) = delete;
  TMBTilesReader& operator=(const TMBTilesReader&) = delete;

  const std::string& Path() const { return path_; }
  // Whether the file holds at least one tile; nothing when the read bound ran
  // out first. Raises ELocalSourceError when it cannot be read.
  std::optional<bool> HoldsATile();
  // The metadata's minzoom, maxzoom and bounds; nothing when it has no
  // metadata table, or when the read bound ran out first.
  TMBTilesRange DeclaredRange();
  // The stored bytes of tile when they are at most limit bytes.
  TMBTilesRead Read(const TTileId& tile, uint64_t limit);

 private:
  std::string path_;
  std::mutex mutex_;  // one connection and statement, used by one thread at a time
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  std::chrono::milliseconds readBound_;
  // Null when reads are unbounded; made after the connection, freed before it.
  std::unique_ptr<TSqliteReadBound> bound_;
};

}  // namespace satview
