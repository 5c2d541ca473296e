#include "local/MBTilesReader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include "base/Text.h"
#include "tiles/GeoBounds.h"

namespace satview {

namespace {

// A writer holds its lock for one transaction at most; waiting this long
// rides out any ordinary one without leaving a fill waiting unbounded.
constexpr int kBusyTimeoutMs = 5000;

std::string Named(const std::string& path) { return "MBTiles file " + QuoteForMessage(path); }

// A metadata value is short; a longer one is not what it should be.
constexpr int kMaxMetadataValue = 200;

std::optional<int32_t> ZoomValue(const std::string& text) {
  int32_t zoom = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, zoom);
  if (text.empty() || ec != std::errc() || ptr != end || zoom < 0 || zoom > kMaxDepth) return std::nullopt;
  return zoom;
}

}  // namespace

TMBTilesReader::TMBTilesReader(const std::string& path, std::chrono::milliseconds readBound, TReadClock clock)
    : path_(path), readBound_(readBound) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw ELocalSourceError("cannot open " + Named(path) + ": " + std::strerror(errno));
  // A FIFO would block the open, a folder is no database.
  if (!S_ISREG(info.st_mode)) throw ELocalSourceError(Named(path) + " is not a regular file");
  // Read-only, and no new file is made when the name is wrong.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ELocalSourceError("cannot open " + Named(path) + ": " + why);
  }
  // A bounded read waits on a lock no longer than its bound either.
  sqlite3_busy_timeout(db_, readBound.count() > 0 && readBound.count() < kBusyTimeoutMs
                                ? static_cast<int>(readBound.count())
                                : kBusyTimeoutMs);
  // SQLite asks every so many steps of its machine whether to go on; a
  // "tiles" view may compute for as long as it likes between two rows.
  if (readBound.count() > 0)
    bound_ = std::make_unique<TSqliteReadBound>(db_, TReadBound{readBound, std::move(clock)});
  // The length is SQLite's own record of the blob's size, so a stored tile
  // over the limit is never loaded.
  const char* sql =
      "SELECT CASE WHEN length(tile_data) <= ?4 THEN tile_data END, length(tile_data) FROM tiles "
      "WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3";
  if (sqlite3_prepare_v2(db_, sql, -1, &select_, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db_);
    bound_.reset();
    sqlite3_close(db_);
    db_ = nullptr;
    throw ELocalSourceError(
        Named(path) + " cannot be read as one (" + why +
        "): it needs a \"tiles\" table or view with zoom_level, tile_column, tile_row and "
        "tile_data");
  }
}

TMBTilesReader::~TMBTilesReader() {
  bound_.reset();
  sqlite3_finalize(select_);
  sqlite3_close(db_);
}

std::optional<bool> TMBTilesReader::HoldsATile() {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* any = nullptr;
  int found = SQLITE_ERROR;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM tiles LIMIT 1", -1, &any, nullptr) == SQLITE_OK) {
    std::optional<TBoundedRead> read;
    if (bound_) read.emplace(*bound_);
    found = sqlite3_step(any);
  }
  const std::string why = sqlite3_errmsg(db_);
  sqlite3_finalize(any);
  if (found == SQLITE_INTERRUPT) return std::nullopt;
  if (found != SQLITE_ROW && found != SQLITE_DONE)
    throw ELocalSourceError("cannot read " + Named(path_) + ": " + why);
  return found == SQLITE_ROW;
}

TMBTilesRange TMBTilesReader::DeclaredRange() {
  TMBTilesRange range;
  std::lock_guard lock(mutex_);
  std::optional<TBoundedRead> read;
  if (bound_) read.emplace(*bound_);
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(
          db_,
          "SELECT name, CAST(value AS TEXT) FROM metadata WHERE name IN ('minzoom', 'maxzoom', "
          "'bounds') AND length(CAST(value AS TEXT)) <= ?1",
          -1, &query, nullptr) != SQLITE_OK) {
    sqlite3_finalize(query);
    return range;
  }
  sqlite3_bind_int(query, 1, kMaxMetadataValue);
  while (sqlite3_step(query) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(query, 1));
    if (name == nullptr || value == nullptr) continue;
    const std::string key = name;
    const std::string text = value;
    if (key == "minzoom") range.MinZoom = ZoomValue(text);
    if (key == "maxzoom") range.MaxZoom = ZoomValue(text);
    if (key == "bounds") {
      TGeoRect bounds;
      std::string why;
      if (ParseGeoBounds(text, bounds, why)) range.Bounds = bounds;
    }
  }
  sqlite3_finalize(query);
  if (range.MinZoom && range.MaxZoom && *range.MinZoom > *range.MaxZoom)
    range.MinZoom = range.MaxZoom = std::nullopt;
  return range;
}

TMBTilesRead TMBTilesReader::Read(const TTileId& tile, uint64_t limit) {
  const int32_t depth = tile.Depth();
  const int64_t row = (int64_t{1} << depth) - 1 - tile.Y;
  const auto bound = static_cast<int64_t>(std::min<uint64_t>(limit, std::numeric_limits<int64_t>::max()));
  TMBTilesRead result;
  std::lock_guard lock(mutex_);
  sqlite3_reset(select_);
  sqlite3_bind_int(select_, 1, depth);
  sqlite3_bind_int64(select_, 2, tile.X);
  sqlite3_bind_int64(select_, 3, row);
  sqlite3_bind_int64(select_, 4, bound);
  int rc = SQLITE_ERROR;
  {
    std::optional<TBoundedRead> read;
    if (bound_) read.emplace(*bound_);
    rc = sqlite3_step(select_);
  }
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(select_, 0) == SQLITE_NULL && sqlite3_column_type(select_, 1) != SQLITE_NULL) {
      result.Problem = TMBTilesRead::TProblem::TooLarge;
    } else {
      const void* data = sqlite3_column_blob(select_, 0);
      const int size = sqlite3_column_bytes(select_, 0);
      result.Bytes = data != nullptr ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                                     : std::string();
    }
  } else if (rc == SQLITE_DONE) {
    result.Problem = TMBTilesRead::TProblem::NoTile;
  } else if (rc == SQLITE_INTERRUPT) {
    result.Problem = TMBTilesRead::TProblem::TimedOut;
    result.Message =
        "the read took longer than " + std::to_string(readBound_.count()) + " ms and was cut off";
  } else {
    result.Problem = TMBTilesRead::TProblem::Failed;
    result.Message = sqlite3_errmsg(db_);
  }
  // No read snapshot is kept past the call: a writer's checkpoint must not
  // wait on this reader.
  sqlite3_reset(select_);
  return result;
}

}  // namespace satview
