#pragma once

#include <mutex>
#include <string>

#include "tools/tileserver/TileSource.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tileserver {

// The tiles of an MBTiles file (SQLite; a "tiles" table or view whose rows
// are counted from the south), served as stored. The file is opened
// read-only and may be written by another process at the same time.
class TMbtilesSource final : public TTileSource {
 public:
  // Raises ESourceError naming the file when it is missing, not SQLite, has
  // no usable "tiles" table or view, or holds no tile.
  explicit TMbtilesSource(const std::string& path);
  ~TMbtilesSource() override;
  TMbtilesSource(const TMbtilesSource&) = delete;
  TMbtilesSource& operator=(const TMbtilesSource&) = delete;

  std::optional<TSourceTile> Fetch(const satview::TTileId& tile) override;

 private:
  std::string path_;
  std::mutex mutex_;  // one connection and statement, used by one thread at a time
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

}  // namespace tileserver
