#include "tools/tileserver/MbtilesSource.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tileserver {

using namespace satview;

namespace {

// A writer holds its lock for one transaction at most; waiting this long
// rides out any ordinary one without leaving a client waiting unbounded.
constexpr int kBusyTimeoutMs = 5000;

// Encoded tiles above this size are not tiles; they are not read.
constexpr int kMaxTileBytes = 16 * 1024 * 1024;

}  // namespace

TMbtilesSource::TMbtilesSource(const std::string& path) : path_(path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw ESourceError("cannot open MBTiles file " + path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw ESourceError("MBTiles file " + path + " is not a regular file");
  // Read-only, and no new file is made when the name is wrong. The library's
  // own locking lets another process write the file meanwhile.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ESourceError("cannot open MBTiles file " + path + ": " + why);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  const char* sql =
      "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3";
  if (sqlite3_prepare_v2(db_, sql, -1, &select_, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw ESourceError(
        "MBTiles file " + path + " cannot be read as one (" + why +
        "): it needs a \"tiles\" table or view with zoom_level, tile_column, tile_row and tile_data");
  }
  sqlite3_stmt* any = nullptr;
  int found = SQLITE_ERROR;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM tiles LIMIT 1", -1, &any, nullptr) == SQLITE_OK)
    found = sqlite3_step(any);
  sqlite3_finalize(any);
  if (found != SQLITE_ROW) {
    const std::string why = found == SQLITE_DONE ? "it holds no tile" : sqlite3_errmsg(db_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
    select_ = nullptr;
    db_ = nullptr;
    throw ESourceError("MBTiles file " + path + " cannot be served: " + why);
  }
}

TMbtilesSource::~TMbtilesSource() {
  sqlite3_finalize(select_);
  sqlite3_close(db_);
}

std::optional<TSourceTile> TMbtilesSource::Fetch(const TTileId& tile) {
  const int32_t depth = tile.Depth();
  // Rows are counted from the south in this format.
  const int64_t row = (int64_t{1} << depth) - 1 - tile.Y;
  std::lock_guard lock(mutex_);
  sqlite3_reset(select_);
  sqlite3_bind_int(select_, 1, depth);
  sqlite3_bind_int64(select_, 2, tile.X);
  sqlite3_bind_int64(select_, 3, row);
  std::optional<TSourceTile> result;
  if (sqlite3_step(select_) == SQLITE_ROW) {
    const int size = sqlite3_column_bytes(select_, 0);
    const void* data = sqlite3_column_blob(select_, 0);
    if (data != nullptr && size > 0 && size <= kMaxTileBytes) {
      TSourceTile stored;
      stored.Encoded.assign(static_cast<const char*>(data), static_cast<size_t>(size));
      if (const auto format = SniffTileFormat(stored.Encoded)) {
        stored.EncodedFormat = *format;
        result = std::move(stored);
      }
    }
  }
  sqlite3_reset(select_);
  return result;
}

}  // namespace tileserver
