#include "cache/CacheFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>

#include "base/Text.h"
#include "cache/CacheError.h"
#include "cache/CacheSource.h"
#include "cache/DamageMark.h"
#include "cache/MBTilesBounds.h"
#include "cache/Sqlite.h"

namespace satview {

namespace {

// The problems of the integrity check worth telling: the first ones say
// enough, a badly damaged file has thousands.
constexpr int kMaxProblems = 5;
constexpr size_t kMaxProblemLength = 200;

[[noreturn]] void FailFile(const std::filesystem::path& path, const std::string& what) {
  throw ECacheError("tile cache " + QuoteForMessage(path.string()) + ": " + what);
}

// Read-only, and only a regular file: the cache never follows a link in its
// file's place.
std::unique_ptr<TSqliteDatabase> OpenForReading(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    FailFile(path, std::string("cannot examine it: ") + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) FailFile(path, "is a symbolic link, which the cache does not follow");
  if (!S_ISREG(st.st_mode)) FailFile(path, "is not a regular file");
  auto db = std::make_unique<TSqliteDatabase>(path.string(), /*readOnly=*/true);
  sqlite3_busy_timeout(db->Handle(), 5000);
  return db;
}

// A missing file counts as 0 rather than an error, since a cache often has no WAL file beside it.
uint64_t SizeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

int64_t TCacheFileInfo::TileCount() const {
  int64_t total = 0;
  for (const auto& [zoom, count] : TilesPerZoom) total += count;
  return total;
}

std::vector<std::filesystem::path> CacheFilesIn(const std::filesystem::path& folder) {
  // CacheFileName's form: a readable part, a dash, 16 hexadecimal digits.
  static const std::regex kName("[A-Za-z0-9._-]+-[0-9a-f]{16}\\.mbtiles");
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) {
    // A folder that does not exist yet is simply an empty cache; other errors, such as denied
    // access, are raised.
    if (error == std::errc::no_such_file_or_directory) return files;
    FailFile(folder, "cannot list the cache folder: " + error.message());
  }
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // The whole name must match, so the "-wal" and "-shm" companions are not listed as caches.
    if (std::regex_match(name, kName)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TCacheFileInfo InspectCacheFile(const std::filesystem::path& path) {
  TCacheFileInfo info;
  info.Path = path;
  info.FileBytes = SizeOf(path) + SizeOf(path.string() + "-wal");
  const auto db = OpenForReading(path);
  std::optional<std::string> boundsText;
  {
    TSqliteStatement schema = db->Prepare(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"
        " AND name IN ('metadata', 'tiles', 'satview_tile_info', 'satview_usage')");
    TStatementReset reset(schema);
    if (!schema.Step() || schema.Int64(0) != 4)
      FailFile(path, std::string("is not a cache satview wrote") + kLeftUntouched);
  }
  {
    TSqliteStatement meta =
        db->Prepare("SELECT name, value FROM metadata WHERE name IN ('satview_source', 'format', 'bounds')");
    TStatementReset reset(meta);
    while (meta.Step()) {
      const std::string name = meta.Text(0);
      if (name == "satview_source") info.Source = CacheSourceKey(meta.Text(1));
      if (name == "format") info.Format = meta.Text(1);
      if (name == "bounds") boundsText = meta.Text(1);
    }
  }
  if (info.Source.empty()) FailFile(path, std::string("is not a cache satview wrote") + kLeftUntouched);
  {
    TSqliteStatement counts = db->Prepare("SELECT zoom_level, count(*) FROM tiles GROUP BY zoom_level");
    TStatementReset reset(counts);
    while (counts.Step()) info.TilesPerZoom[static_cast<int>(counts.Int64(0))] = counts.Int64(1);
  }
  {
    TSqliteStatement usage = db->Prepare(
        "SELECT (SELECT total_bytes FROM satview_usage WHERE id = 0), min(fetched_at), max(fetched_at)"
        " FROM satview_tile_info");
    TStatementReset reset(usage);
    if (usage.Step()) {
      if (!usage.IsNull(0)) info.TileBytes = static_cast<uint64_t>(std::max<int64_t>(0, usage.Int64(0)));
      if (!usage.IsNull(1)) info.Oldest = TCacheTime(std::chrono::seconds(usage.Int64(1)));
      if (!usage.IsNull(2)) info.Newest = TCacheTime(std::chrono::seconds(usage.Int64(2)));
    }
  }
  if (boundsText) info.Bounds = ParseMBTilesBounds(*boundsText);
  if (!info.Bounds && info.TileCount() > 0) {
    TSqliteStatement ranges = db->Prepare(kTileRangesSql);
    info.Bounds = BoundsOfTileRanges(ranges);
  }
  return info;
}

std::vector<std::string> CheckCacheFile(const std::filesystem::path& path) {
  const auto db = OpenForReading(path);
  std::vector<std::string> problems;
  TSqliteStatement check = db->Prepare("PRAGMA integrity_check(5)");
  TStatementReset reset(check);
  try {
    while (check.Step()) {
      std::string line = check.Text(0);
      if (line == "ok") break;
      if (line.size() > kMaxProblemLength) line = line.substr(0, kMaxProblemLength) + "...";
      problems.push_back(QuoteForMessage(line));
      if (problems.size() >= static_cast<size_t>(kMaxProblems)) break;
    }
  } catch (const ECacheError& e) {
    // Damage bad enough to stop the check itself is its verdict.
    problems.emplace_back(e.what());
  }
  // The verdict holds for later runs: a damaged file is only read by them.
  if (problems.empty())
    ClearDamageMark(path);
  else
    MarkDamaged(path, problems.front());
  return problems;
}

void RemoveCacheFile(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal", "-damaged"}) {
    const std::string file = path.string() + suffix;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      FailFile(file, std::string("cannot remove it: ") + std::strerror(errno));
  }
}

}  // namespace satview
