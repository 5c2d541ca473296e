#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/Freshness.h"
#include "tiles/TileGeometry.h"

namespace satview {

// The cache folder as a whole, for "satview cache": which files it holds,
// what each holds, whether each is sound, and removing them. Files are only
// read here (opened read-only), never repaired or rewritten.

// What one cache file holds.
struct TCacheFileInfo {
  std::filesystem::path Path;
  // The tile source the file belongs to (a URL template or the key form's
  // URL), without user-info.
  std::string Source;
  std::string Format;                   // the metadata's format: "jpg" or "png"
  uint64_t FileBytes = 0;               // the file with its WAL journal
  uint64_t TileBytes = 0;               // the tiles' own sizes, as CacheMaxMB counts them
  std::map<int, int64_t> TilesPerZoom;  // zoom (0 = the whole world) to tile count
  std::optional<TGeoRect> Bounds;       // the area the tiles cover
  std::optional<TCacheTime> Oldest;     // the earliest and latest fetch of a tile
  std::optional<TCacheTime> Newest;

  int64_t TileCount() const;
};

// The files of the folder that are satview caches by their name
// (CacheFileName's form), sorted; none when the folder does not exist.
std::vector<std::filesystem::path> CacheFilesIn(const std::filesystem::path& folder);

// Reads what the file holds. Raises ECacheError for a file that is not a
// satview cache, or is damaged where it is read; the file is left as it was.
TCacheFileInfo InspectCacheFile(const std::filesystem::path& path);

// Reads every page of the file (SQLite's integrity check): empty when it is
// sound, else the problems found, at most a few lines. Raises ECacheError when
// the file cannot be read at all. The verdict is kept beside the file
// (DamageMark): later runs only read a damaged file, and write a sound one.
std::vector<std::string> CheckCacheFile(const std::filesystem::path& path);

// Removes the file with its WAL and shared-memory files and its damage mark. Raises ECacheError
// naming what could not be removed.
void RemoveCacheFile(const std::filesystem::path& path);

}  // namespace satview
