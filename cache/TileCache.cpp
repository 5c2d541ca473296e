#include "cache/TileCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/FileDescriptor.h"
#include "base/Text.h"
#include "cache/DamageMark.h"
#include "cache/MBTilesBounds.h"
#include "cache/Sqlite.h"
#include "tiles/TileGeometry.h"

namespace satview {

namespace {

// Last-use times wait in memory until this many have gathered (or the next
// write, flush or close), so that reading cached tiles does not mean one
// disk write per tile.
constexpr size_t kTouchBatch = 128;
// How long the last write of last-use times waits on a lock when the cache
// is closed.
constexpr int64_t kCloseWaitMs = 200;
// Tiles dropped per look-up of the least recently used ones.
constexpr int kEvictBatch = 32;
// The schema this program writes; a file with another one is not read.
constexpr std::string_view kSchemaVersion = "1";

constexpr char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                   'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
// The smallest SQLite file: one page of the smallest size.
constexpr off_t kSqliteMinSize = 512;

// The standard MBTiles tables exactly as other tools expect them, with rows
// counted from the south. What satview needs besides lives in tables of its
// own, so that tools that rewrite `tiles` keep working. The usage table holds
// the total size the bound is checked against, kept by triggers so that it
// stays right whichever process writes.
constexpr const char* kSchema[] = {
    "PRAGMA page_size = 4096",
    "CREATE TABLE metadata (name TEXT, value TEXT)",
    "CREATE UNIQUE INDEX name ON metadata (name)",
    "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)",
    "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)",
    "CREATE TABLE satview_tile_info ("
    " zoom_level INTEGER NOT NULL, tile_column INTEGER NOT NULL, tile_row INTEGER NOT NULL,"
    " fetched_at INTEGER, max_age INTEGER, expires INTEGER, etag TEXT, last_modified TEXT,"
    " last_used INTEGER NOT NULL, size INTEGER NOT NULL,"
    " PRIMARY KEY (zoom_level, tile_column, tile_row)) WITHOUT ROWID",
    "CREATE INDEX satview_tile_info_lru ON satview_tile_info (last_used)",
    "CREATE TABLE satview_usage (id INTEGER PRIMARY KEY CHECK (id = 0), total_bytes INTEGER NOT NULL)",
    "INSERT INTO satview_usage (id, total_bytes) VALUES (0, 0)",
    "CREATE TRIGGER satview_tile_info_added AFTER INSERT ON satview_tile_info BEGIN"
    " UPDATE satview_usage SET total_bytes = total_bytes + NEW.size; END",
    "CREATE TRIGGER satview_tile_info_removed AFTER DELETE ON satview_tile_info BEGIN"
    " UPDATE satview_usage SET total_bytes = total_bytes - OLD.size; END",
    "CREATE TRIGGER satview_tile_info_resized AFTER UPDATE OF size ON satview_tile_info BEGIN"
    " UPDATE satview_usage SET total_bytes = total_bytes - OLD.size + NEW.size; END",
};

struct TMetadataRow {
  const char* Name;
  std::string Value;
};

[[noreturn]] void FailFile(const std::filesystem::path& path, const std::string& what,
                           bool cannotWrite = false) {
  throw ECacheError("tile cache " + QuoteForMessage(path.string()) + ": " + what, cannotWrite);
}

// errno values that say the place cannot take a file, not that the file is bad.
bool IsNoRoomOrNoRight(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT ||
         error == EFBIG;
}

// Makes every missing folder of `folder` with mode 0700; folders that exist
// keep their mode.
void MakeFolders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    const int error = errno;
    FailFile(prefix, std::string("cannot make the cache folder: ") + std::strerror(error),
             IsNoRoomOrNoRight(error));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) FailFile(folder, "is not a folder");
}

enum class TPrepared { Missing, Existing, Created };

// Creates the file with mode 0600 when missing (SQLite would use 0644 and
// then give its journal files the same mode), and refuses, before SQLite sees
// it, anything that is plainly not a SQLite database. An empty file is a cache
// another process has just created, or one never written. Only to be read, a
// missing file is not made.
TPrepared PrepareFile(const std::filesystem::path& path, bool readOnly) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
  const int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  TPrepared prepared = TPrepared::Created;
  TFileDescriptor fd;
  if (!readOnly) fd = TFileDescriptor(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600));
  if (readOnly || (fd.Get() < 0 && errno == EEXIST)) {
    prepared = TPrepared::Existing;
    fd = TFileDescriptor(::open(path.c_str(), flags));
  }
  if (fd.Get() < 0) {
    const int error = errno;
    if (readOnly && error == ENOENT) return TPrepared::Missing;
    if (error == ELOOP) FailFile(path, "is a symbolic link, which the cache does not follow");
    if (error == EISDIR) FailFile(path, "is not a regular file");
    FailFile(path, std::string("cannot open or create it: ") + std::strerror(error),
             IsNoRoomOrNoRight(error));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) FailFile(path, std::string("cannot examine it: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) FailFile(path, "is not a regular file");
  if (st.st_size == 0) return prepared;
  char head[sizeof kSqliteMagic] = {};
  const ssize_t n = ::pread(fd.Get(), head, sizeof head, 0);
  if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kSqliteMagic, sizeof head) != 0)
    FailFile(path, std::string("is not a SQLite database") + kLeftUntouched);
  if (st.st_size < kSqliteMinSize)
    FailFile(path, "is truncated (" + std::to_string(st.st_size) + " bytes)" + kLeftUntouched);
  return prepared;
}

// Removes a file this process created when it is still empty: a cache that
// could not be set up leaves nothing behind. A file another process has
// written meanwhile is no longer empty and stays.
void RemoveIfEmpty(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

// Until the first tile says otherwise, the format the source's URL names:
// MBTiles readers need a format row even in an empty file.
const char* ExpectedFormat(std::string_view sourceKey) {
  const std::string_view path = sourceKey.substr(0, sourceKey.find_first_of("?#"));
  return path.size() >= 4 && EqualsNoCase(path.substr(path.size() - 4), ".png") ? "png" : "jpg";
}

const char* FormatOf(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  if (bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n") return "png";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
  return nullptr;
}

}  // namespace

struct TTileCache::TStatements {
  explicit TStatements(TSqliteDatabase& db)
      : get(db.Prepare(
            "SELECT t.tile_data, i.fetched_at, i.max_age, i.expires, i.etag, i.last_modified FROM tiles t"
            " LEFT JOIN satview_tile_info i ON i.zoom_level = t.zoom_level AND i.tile_column = t.tile_column"
            " AND i.tile_row = t.tile_row"
            " WHERE t.zoom_level = ?1 AND t.tile_column = ?2 AND t.tile_row = ?3")),
        putTile(db.Prepare(
            "INSERT INTO tiles (zoom_level, tile_column, tile_row, tile_data) VALUES (?1, ?2, ?3, ?4)"
            " ON CONFLICT (zoom_level, tile_column, tile_row) DO UPDATE SET tile_data = excluded.tile_data")),
        putInfo(db.Prepare(
            "INSERT INTO satview_tile_info (zoom_level, tile_column, tile_row, fetched_at, max_age, expires,"
            " etag, last_modified, last_used, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
            " ON CONFLICT (zoom_level, tile_column, tile_row) DO UPDATE SET fetched_at = excluded.fetched_at,"
            " max_age = excluded.max_age, expires = excluded.expires, etag = excluded.etag,"
            " last_modified = excluded.last_modified, last_used = excluded.last_used, size = excluded.size")),
        // A tile stored by another tool has no info row yet: it gets one.
        refresh(db.Prepare(
            "INSERT INTO satview_tile_info (zoom_level, tile_column, tile_row, fetched_at, max_age, expires,"
            " etag, last_modified, last_used, size)"
            " SELECT zoom_level, tile_column, tile_row, ?4, ?5, ?6, ?7, ?8, ?9, length(tile_data) FROM tiles"
            " WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3"
            " ON CONFLICT (zoom_level, tile_column, tile_row) DO UPDATE SET fetched_at = excluded.fetched_at,"
            " max_age = excluded.max_age, expires = excluded.expires,"
            " etag = coalesce(excluded.etag, etag), last_modified = coalesce(excluded.last_modified, "
            "last_modified),"
            " last_used = max(last_used, excluded.last_used)")),
        deleteTile(
            db.Prepare("DELETE FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3")),
        deleteInfo(db.Prepare(
            "DELETE FROM satview_tile_info WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3")),
        touch(db.Prepare("UPDATE satview_tile_info SET last_used = max(last_used, ?4)"
                         " WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3")),
        total(db.Prepare("SELECT total_bytes FROM satview_usage WHERE id = 0")),
        leastRecentlyUsed(db.Prepare("SELECT zoom_level, tile_column, tile_row, size FROM satview_tile_info"
                                     " ORDER BY last_used, zoom_level, tile_column, tile_row LIMIT ?1")),
        hasTiles(db.Prepare("SELECT EXISTS (SELECT 1 FROM tiles)")),
        getMetadata(db.Prepare("SELECT value FROM metadata WHERE name = ?1")),
        storedRanges(db.Prepare(kTileRangesSql)),
        setMetadata(db.Prepare("INSERT INTO metadata (name, value) VALUES (?1, ?2)"
                               " ON CONFLICT (name) DO UPDATE SET value = excluded.value")),
        // Only ever widens the range, whichever process stored what.
        noteMinZoom(db.Prepare(
            "INSERT INTO metadata (name, value) VALUES ('minzoom', ?1) ON CONFLICT (name) DO UPDATE"
            " SET value = excluded.value WHERE CAST(value AS INTEGER) > CAST(excluded.value AS INTEGER)")),
        noteMaxZoom(db.Prepare(
            "INSERT INTO metadata (name, value) VALUES ('maxzoom', ?1) ON CONFLICT (name) DO UPDATE"
            " SET value = excluded.value WHERE CAST(value AS INTEGER) < CAST(excluded.value AS INTEGER)")) {}

  TSqliteStatement get;
  TSqliteStatement putTile;
  TSqliteStatement putInfo;
  TSqliteStatement refresh;
  TSqliteStatement deleteTile;
  TSqliteStatement deleteInfo;
  TSqliteStatement touch;
  TSqliteStatement total;
  TSqliteStatement leastRecentlyUsed;
  TSqliteStatement hasTiles;
  TSqliteStatement getMetadata;
  TSqliteStatement storedRanges;
  TSqliteStatement setMetadata;
  TSqliteStatement noteMinZoom;
  TSqliteStatement noteMaxZoom;
  // Zoom levels this object has already written into minzoom/maxzoom.
  uint32_t notedZooms = 0;
};

TTileCache::TTileCache(const std::filesystem::path& folder, std::string_view sourceKey, uint64_t maxBytes,
                       TCacheClock clock, TCacheOpening opening)
    : source_key_(CacheSourceKey(sourceKey)),
      max_bytes_(maxBytes),
      clock_(std::move(clock)),
      access_(opening.Access),
      busy_timeout_(opening.BusyTimeout),
      read_limit_(std::move(opening.ReadBound)) {
  // The message quotes the folder only: the key may be any text.
  if (source_key_.empty() || HasControlChar(source_key_))
    FailFile(folder, "the tile source is empty or holds control characters");
  if (!ReadOnly()) MakeFolders(folder);
  // Links among the folders (a linked home folder) are followed here, once,
  // so that only the cache file itself is refused as a link.
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(folder, error);
  if (error && ReadOnly() && error == std::errc::no_such_file_or_directory) {
    path_ = folder / CacheFileName(source_key_);
    writes_stopped_ = true;
    return;
  }
  if (error) FailFile(folder, "cannot find the cache folder: " + error.message());
  path_ = real / CacheFileName(source_key_);
  writes_stopped_ = ReadOnly();
  if (!ReadOnly() && IsMarkedDamaged(path_)) {
    trouble_ = "tile cache " + QuoteForMessage(path_.string()) +
               ": was found damaged before; it is only read" + kNotWrittenAgain;
    writes_stopped_ = true;
  }
  const TPrepared prepared = PrepareFile(path_, writes_stopped_);
  if (prepared == TPrepared::Missing) return;
  try {
    Open();
  } catch (...) {
    statements_.reset();
    db_.reset();
    if (prepared == TPrepared::Created) RemoveIfEmpty(path_);
    throw;
  }
}

TTileCache::~TTileCache() {
  try {
    std::lock_guard lock(mutex_);
    // The last-use times are not worth making a run wait on another
    // program's lock at its very end.
    if (db_ != nullptr)
      sqlite3_busy_timeout(db_->Handle(),
                           static_cast<int>(std::min<int64_t>(busy_timeout_.count(), kCloseWaitMs)));
    FlushLocked();
  } catch (...) {
    // Last-use times only order eviction; losing them costs nothing else.
  }
}

void TTileCache::Open() {
  const bool readOnly = writes_stopped_;
  db_ = std::make_unique<TSqliteDatabase>(path_.string(), readOnly);
  // Another process holding the lock is waited for this long; a fill that
  // cannot write its tile within it stops storing (a read, using the cache).
  sqlite3_busy_timeout(db_->Handle(),
                       static_cast<int>(std::clamp<int64_t>(busy_timeout_.count(), 0, INT32_MAX)));
  // The file SQLite has just opened; a file put in its place later (a cache
  // cleared and made anew by another run) is not this one.
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }

  // No whole-file check here: it would read every page of a file of up to
  // CacheMaxMB on each open. A damaged page is found when it is first read,
  // and from then on this connection writes nothing (TSqliteDatabase);
  // "satview cache check" reads every page on demand.
  try {
    CheckOwnership();
  } catch (const ECacheError& e) {
    if (e.Locked()) {
      // Not even readable now: the run goes on without the cache rather
      // than wait on every tile.
      trouble_ = e.what();
      writes_stopped_ = unreadable_ = true;
      db_.reset();
      return;
    }
    const std::string message = e.what();
    if (e.CannotWrite() || message.find(kLeftUntouched) != std::string::npos) throw;
    throw ECacheError(message + kLeftUntouched);
  }
  if (db_ == nullptr) return;

  // Only now that the file is known to be ours may its journal mode change:
  // that rewrites the header. WAL lets readers and one writer of several
  // processes work at once; NORMAL sync cannot corrupt a WAL database, only
  // lose the last tiles on a power cut, which a cache can afford. A file in
  // WAL already is not written to for it.
  if (!readOnly) {
    try {
      db_->Exec("PRAGMA journal_mode = WAL");
    } catch (const ECacheError& e) {
      if (!e.Locked()) throw;
      StopWritingLocked(e.what());
    }
  }
  db_->Exec("PRAGMA synchronous = NORMAL");
  db_->Exec("PRAGMA foreign_keys = OFF");
  // The WAL file shrinks back to this after a checkpoint instead of keeping
  // the size of the largest burst of writes.
  db_->Exec("PRAGMA journal_size_limit = 16777216");
  statements_ = std::make_unique<TStatements>(*db_);
  read_bound_ = std::make_unique<TSqliteReadBound>(db_->Handle(), read_limit_);
}

void TTileCache::CheckOwnership() {
  const auto listTables = [this] {
    std::vector<std::string> tables;
    TSqliteStatement list = db_->Prepare("SELECT name FROM sqlite_schema WHERE type IN ('table', 'view')");
    TStatementReset reset(list);
    while (list.Step()) tables.push_back(list.Text(0));
    return tables;
  };
  // Only read: a file that another program holds locked for writing can
  // still be read, and opening must not wait on it.
  std::vector<std::string> tables = listTables();
  if (tables.empty()) {
    if (writes_stopped_) {
      // An empty file only to be read holds no tiles.
      db_.reset();
      return;
    }
    TSqliteWriteTransaction transaction(*db_);
    // Another process may have made the schema since it was looked at.
    tables = listTables();
    if (tables.empty()) {
      CreateSchema();
      transaction.Commit();
      return;
    }
  }
  const auto has = [&](std::string_view name) {
    for (const auto& t : tables)
      if (t == name) return true;
    return false;
  };
  if (!has("metadata") || !has("tiles")) FailFile(path_, "is a SQLite database but not an MBTiles file");

  std::optional<std::string> owner;
  std::optional<std::string> version;
  {
    TSqliteStatement read = db_->Prepare(
        "SELECT name, value FROM metadata WHERE name IN ('satview_source', 'satview_cache_version')");
    TStatementReset reset(read);
    while (read.Step()) (read.Text(0) == "satview_source" ? owner : version) = read.Text(1);
  }
  if (!owner || !has("satview_tile_info") || !has("satview_usage"))
    FailFile(path_, "is an MBTiles file that satview did not write");
  if (*owner != source_key_) FailFile(path_, "holds the tiles of another source, " + QuoteForMessage(*owner));
  if (version != kSchemaVersion)
    FailFile(path_, "was written in another layout (version " + QuoteForMessage(version.value_or("")) + ")");
}

void TTileCache::CreateSchema() {
  for (const char* sql : kSchema) db_->Exec(sql);
  const TMetadataRow rows[] = {
      {"name", "satview tile cache"},
      {"type", "baselayer"},
      {"version", "1"},
      {"description", "Tiles kept by satview for one tile source"},
      {"format", ExpectedFormat(source_key_)},
      {"satview_source", source_key_},
      {"satview_cache_version", std::string(kSchemaVersion)},
  };
  TSqliteStatement insert = db_->Prepare("INSERT INTO metadata (name, value) VALUES (?1, ?2)");
  for (const auto& row : rows) {
    insert.BindText(1, row.Name).BindText(2, row.Value);
    insert.Run();
  }
}

TTileCache::TTileKey TTileCache::KeyOf(const TTileId& id) {
  const int64_t zoom = id.Depth();
  return {zoom, id.X, ((int64_t{1} << zoom) - 1) - id.Y};
}

int64_t TTileCache::NowMillis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

namespace {

void BindKey(TSqliteStatement& s, int64_t zoom, int64_t column, int64_t row) {
  s.Bind(1, zoom).Bind(2, column).Bind(3, row);
}

void BindOptional(TSqliteStatement& s, int index, const std::optional<int64_t>& value) {
  if (value)
    s.Bind(index, *value);
  else
    s.BindNull(index);
}

// Empty text is stored as NULL: "no validator".
void BindValidator(TSqliteStatement& s, int index, const std::string& value) {
  if (value.empty())
    s.BindNull(index);
  else
    s.BindText(index, value);
}

std::optional<int64_t> ExpiresSeconds(const TFreshness& f) {
  if (!f.Expires) return std::nullopt;
  return f.Expires->time_since_epoch().count();
}

}  // namespace

std::optional<TCachedTile> TTileCache::Get(const TTileId& id) {
  if (!id.Valid()) return std::nullopt;
  const TTileKey key = KeyOf(id);
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || unreadable_) return std::nullopt;
  TSqliteStatement& get = statements_->get;
  TCachedTile tile;
  try {
    TStatementReset reset(get);
    BindKey(get, key.Zoom, key.Column, key.Row);
    bool found = false;
    {
      TBoundedRead read(*read_bound_);
      found = get.Step();
    }
    if (!found) return std::nullopt;
    tile.Bytes = get.Blob(0);
    if (!get.IsNull(1)) {
      TFreshness& f = tile.Freshness;
      f.FetchedAt = TCacheTime(std::chrono::seconds(get.Int64(1)));
      if (!get.IsNull(2)) f.MaxAge = get.Int64(2);
      if (!get.IsNull(3)) f.Expires = TCacheTime(std::chrono::seconds(get.Int64(3)));
      f.ETag = get.Text(4);
      f.LastModified = get.Text(5);
    }
  } catch (const ECacheError& e) {
    if (read_bound_->Expired())
      throw ECacheReadTimeout("tile cache " + QuoteForMessage(path_.string()) + ": reading a tile " +
                              read_bound_->Text());
    if (!e.Locked()) throw;
    // One wait on the busy time-out is enough: the rest of the run does
    // without the cache.
    StopWritingLocked(e.what());
    unreadable_ = true;
    return std::nullopt;
  }
  // Another tool may have left an empty row; it is no tile.
  if (tile.Bytes.empty()) return std::nullopt;
  if (writes_stopped_) return tile;
  pending_touches_[key] = NowMillis();
  if (pending_touches_.size() >= kTouchBatch) {
    try {
      FlushLocked();
    } catch (const ECacheError&) {
      // The tile is good whatever happens to the last-use times; a file kept
      // locked by another process costs only some eviction order.
      pending_touches_.clear();
    }
  }
  return tile;
}

void TTileCache::Put(const TTileId& id, std::string_view bytes, const TFreshness& freshness) {
  if (!id.Valid()) FailFile(path_, "refusing to store a tile outside the pyramid");
  if (bytes.empty()) FailFile(path_, "refusing to store an empty tile");
  const TTileKey key = KeyOf(id);
  std::lock_guard lock(mutex_);
  CheckWritableLocked();
  try {
    PutLocked(id, key, bytes, freshness);
  } catch (const ECacheError& e) {
    if (e.Locked()) StopWritingLocked(e.what());
    throw;
  }
}

void TTileCache::PutLocked(const TTileId& id, const TTileKey& key, std::string_view bytes,
                           const TFreshness& freshness) {
  TStatements& s = *statements_;
  TSqliteWriteTransaction transaction(*db_);
  WriteTouchesLocked();
  // A tile larger than the whole bound would only push every other tile out
  // before going itself.
  if (freshness.NoStore || bytes.size() > max_bytes_) {
    for (TSqliteStatement* d : {&s.deleteTile, &s.deleteInfo}) {
      BindKey(*d, key.Zoom, key.Column, key.Row);
      d->Run();
    }
    transaction.Commit();
    pending_touches_.clear();
    return;
  }

  bool firstTile = false;
  if (!format_settled_) {
    TStatementReset reset(s.hasTiles);
    firstTile = s.hasTiles.Step() && s.hasTiles.Int64(0) == 0;
  }
  BindKey(s.putTile, key.Zoom, key.Column, key.Row);
  s.putTile.BindBlob(4, bytes);
  s.putTile.Run();

  BindKey(s.putInfo, key.Zoom, key.Column, key.Row);
  s.putInfo.Bind(4, freshness.FetchedAt.time_since_epoch().count());
  BindOptional(s.putInfo, 5, freshness.MaxAge);
  BindOptional(s.putInfo, 6, ExpiresSeconds(freshness));
  BindValidator(s.putInfo, 7, freshness.ETag);
  BindValidator(s.putInfo, 8, freshness.LastModified);
  s.putInfo.Bind(9, NowMillis());
  s.putInfo.Bind(10, static_cast<int64_t>(bytes.size()));
  s.putInfo.Run();

  if (firstTile) {
    // The format row tells other tools how to decode every tile; the first
    // one stored decides it.
    if (const char* format = FormatOf(bytes)) {
      s.setMetadata.BindText(1, "format").BindText(2, format);
      s.setMetadata.Run();
    }
  }
  NoteZoomLocked(key.Zoom);
  const TGeoRect bounds = NoteBoundsLocked(id);
  EvictLocked();
  transaction.Commit();
  pending_touches_.clear();
  format_settled_ = true;
  // Only once written: a rolled-back write must not be taken for one.
  bounds_ = bounds;
}

void TTileCache::Refresh(const TTileId& id, const TFreshness& freshness) {
  if (!id.Valid()) return;
  const TTileKey key = KeyOf(id);
  std::lock_guard lock(mutex_);
  CheckWritableLocked();
  try {
    RefreshLocked(key, freshness);
  } catch (const ECacheError& e) {
    if (e.Locked()) StopWritingLocked(e.what());
    throw;
  }
}

void TTileCache::RefreshLocked(const TTileKey& key, const TFreshness& freshness) {
  TStatements& s = *statements_;
  TSqliteWriteTransaction transaction(*db_);
  WriteTouchesLocked();
  if (freshness.NoStore) {
    for (TSqliteStatement* d : {&s.deleteTile, &s.deleteInfo}) {
      BindKey(*d, key.Zoom, key.Column, key.Row);
      d->Run();
    }
  } else {
    BindKey(s.refresh, key.Zoom, key.Column, key.Row);
    s.refresh.Bind(4, freshness.FetchedAt.time_since_epoch().count());
    BindOptional(s.refresh, 5, freshness.MaxAge);
    BindOptional(s.refresh, 6, ExpiresSeconds(freshness));
    BindValidator(s.refresh, 7, freshness.ETag);
    BindValidator(s.refresh, 8, freshness.LastModified);
    s.refresh.Bind(9, NowMillis());
    s.refresh.Run();
    // A tile another tool stored has just started to count.
    EvictLocked();
  }
  transaction.Commit();
  pending_touches_.clear();
}

void TTileCache::Remove(const TTileId& id) {
  if (!id.Valid()) return;
  const TTileKey key = KeyOf(id);
  std::lock_guard lock(mutex_);
  CheckWritableLocked();
  try {
    TStatements& s = *statements_;
    TSqliteWriteTransaction transaction(*db_);
    WriteTouchesLocked();
    for (TSqliteStatement* d : {&s.deleteTile, &s.deleteInfo}) {
      BindKey(*d, key.Zoom, key.Column, key.Row);
      d->Run();
    }
    transaction.Commit();
  } catch (const ECacheError& e) {
    if (e.Locked()) StopWritingLocked(e.what());
    throw;
  }
  pending_touches_.clear();
}

void TTileCache::Touch(const TTileId& id) {
  if (!id.Valid()) return;
  const TTileKey key = KeyOf(id);
  std::lock_guard lock(mutex_);
  if (writes_stopped_) return;
  pending_touches_[key] = NowMillis();
  if (pending_touches_.size() >= kTouchBatch) FlushLocked();
}

void TTileCache::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

uint64_t TTileCache::TotalBytes() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || unreadable_) return 0;
  TSqliteStatement& total = statements_->total;
  TStatementReset reset(total);
  return total.Step() ? static_cast<uint64_t>(std::max<int64_t>(0, total.Int64(0))) : 0;
}

void TTileCache::WriteTouchesLocked() {
  TSqliteStatement& touch = statements_->touch;
  for (const auto& [k, when] : pending_touches_) {
    BindKey(touch, k.Zoom, k.Column, k.Row);
    touch.Bind(4, when);
    touch.Run();
  }
}

void TTileCache::FlushLocked() {
  if (pending_touches_.empty() || statements_ == nullptr) return;
  if (writes_stopped_) {
    pending_touches_.clear();
    return;
  }
  CheckWritableLocked();
  try {
    TSqliteWriteTransaction transaction(*db_);
    WriteTouchesLocked();
    transaction.Commit();
  } catch (const ECacheError& e) {
    if (e.Locked()) StopWritingLocked(e.what());
    throw;
  }
  pending_touches_.clear();
}

std::string TTileCache::Trouble() const {
  std::lock_guard lock(mutex_);
  return trouble_;
}

void TTileCache::StopWritingLocked(const std::string& why) {
  writes_stopped_ = true;
  if (trouble_.empty()) trouble_ = why;
}

void TTileCache::CheckWritableLocked() {
  if (!writes_stopped_ && db_ != nullptr) {
    // A stat per write is nothing beside the write transaction, and a fill
    // that stores into a file nobody can open any more loses every tile.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) return;
    StopWritingLocked(
        "tile cache " + QuoteForMessage(path_.string()) +
        ": the file was removed or replaced while this run used it; no more tiles are stored in it");
  }
  throw ECacheError(trouble_.empty()
                        ? "tile cache " + QuoteForMessage(path_.string()) + ": is only read in this run"
                        : trouble_,
                    true);
}

void TTileCache::NoteZoomLocked(int64_t zoom) {
  const uint32_t bit = uint32_t{1} << zoom;
  if ((statements_->notedZooms & bit) != 0) return;
  const std::string value = std::to_string(zoom);
  for (TSqliteStatement* note : {&statements_->noteMinZoom, &statements_->noteMaxZoom}) {
    note->BindText(1, value);
    note->Run();
  }
  statements_->notedZooms |= bit;
}

TGeoRect TTileCache::NoteBoundsLocked(const TTileId& id) {
  const TGeoRect tile = TileToGeoRect(id.X, id.Y, id.Level);
  if (bounds_ && Covers(*bounds_, tile)) return *bounds_;
  TStatements& s = *statements_;
  std::optional<TGeoRect> stored;
  {
    TStatementReset reset(s.getMetadata);
    s.getMetadata.BindText(1, "bounds");
    if (s.getMetadata.Step()) stored = ParseMBTilesBounds(s.getMetadata.Text(0));
  }
  // A file of an earlier version, or one whose bounds another tool broke:
  // the tiles it holds say where it is (the one just stored among them).
  const bool readable = stored.has_value();
  if (!readable) stored = BoundsOfTileRanges(s.storedRanges);
  TGeoRect wanted = stored ? UnionOf(*stored, tile) : tile;
  if (bounds_) wanted = UnionOf(wanted, *bounds_);
  if (!readable || !Covers(*stored, wanted)) {
    s.setMetadata.BindText(1, "bounds").BindText(2, MBTilesBoundsText(wanted));
    s.setMetadata.Run();
  }
  return wanted;
}

void TTileCache::EvictLocked() {
  TStatements& s = *statements_;
  int64_t total = 0;
  {
    TStatementReset reset(s.total);
    if (s.total.Step()) total = s.total.Int64(0);
  }
  while (total > 0 && static_cast<uint64_t>(total) > max_bytes_) {
    struct TVictim {
      TTileKey Key;
      int64_t Size;
    };
    std::vector<TVictim> victims;
    {
      TStatementReset reset(s.leastRecentlyUsed);
      s.leastRecentlyUsed.Bind(1, kEvictBatch);
      while (s.leastRecentlyUsed.Step())
        victims.push_back(
            {{s.leastRecentlyUsed.Int64(0), s.leastRecentlyUsed.Int64(1), s.leastRecentlyUsed.Int64(2)},
             s.leastRecentlyUsed.Int64(3)});
    }
    if (victims.empty()) break;
    for (const TVictim& v : victims) {
      if (static_cast<uint64_t>(total) <= max_bytes_) break;
      for (TSqliteStatement* d : {&s.deleteTile, &s.deleteInfo}) {
        BindKey(*d, v.Key.Zoom, v.Key.Column, v.Key.Row);
        d->Run();
      }
      total -= v.Size;
    }
  }
}

}  // namespace satview
