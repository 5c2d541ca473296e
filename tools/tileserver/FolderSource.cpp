/*
 * Serves tiles from a folder tree by building a path from the tile's numbers and reading the file
 * found there. The constructor refuses a folder in which no plausible tile file is found, so a
 * wrong path fails at start. Each fetch then reads from disk anew, and nothing is kept between
 * calls.
 */
#include "tools/tileserver/FolderSource.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "local/TileFile.h"
#include "tiles/TileId.h"

namespace tileserver {

using namespace satview;

namespace {

namespace fs = std::filesystem;

// Encoded tiles above this size are not tiles; they are not read.
constexpr uint64_t kMaxTileBytes = 16 * 1024 * 1024;

// The order is the order of preference in Fetch. The comparison in HoldsATile is exact, so ".PNG"
// does not count.
const char* const kExtensions[] = {".png", ".jpg", ".jpeg"};

// Nine digits at most, so an accepted name is a number that fits in 32 bits.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// True when some {z}/{x}/{y}.ext file lies in the folder; looks no further
// than needed.
bool HoldsATile(const fs::path& folder) {
  // With an error code given, a folder that cannot be opened gives an empty walk instead of an
  // exception.
  std::error_code error;
  for (const auto& z : fs::directory_iterator(folder, error)) {
    if (!z.is_directory(error) || !AllDigits(z.path().filename().string())) continue;
    for (const auto& x : fs::directory_iterator(z.path(), error)) {
      if (!x.is_directory(error) || !AllDigits(x.path().filename().string())) continue;
      for (const auto& y : fs::directory_iterator(x.path(), error)) {
        const std::string ext = y.path().extension().string();
        if (!y.is_regular_file(error) || !AllDigits(y.path().stem().string())) continue;
        for (const char* known : kExtensions)
          if (ext == known) return true;
      }
    }
  }
  return false;
}

}  // namespace

TFolderSource::TFolderSource(const std::string& folder, bool tms) : folder_(folder), tms_(tms) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0)
    throw ESourceError("cannot open tile folder " + folder + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) throw ESourceError("tile folder " + folder + " is not a folder");
  if (!HoldsATile(folder))
    throw ESourceError("tile folder " + folder + " holds no tile: none of the form {z}/{x}/{y}.png or .jpg");
}

std::optional<TSourceTile> TFolderSource::Fetch(const TTileId& tile) {
  if (!tile.Valid()) return std::nullopt;
  const int32_t depth = tile.Depth();
  // Turns the row round for folders counted from the south: at depth 3, row 1 becomes 8 - 1 - 1 =
  // 6.
  const int64_t row = tms_ ? (int64_t{1} << depth) - 1 - tile.Y : tile.Y;
  const std::string stem =
      folder_ + "/" + std::to_string(depth) + "/" + std::to_string(tile.X) + "/" + std::to_string(row);
  for (const char* ext : kExtensions) {
    std::optional<std::string> data = ReadTileFile(stem + ext, kMaxTileBytes).Bytes;
    // A missing or empty file lets the next extension have its turn.
    if (!data || data->empty()) continue;
    const auto format = SniffTileFormat(*data);
    // Unrecognised content ends the search, even if a file with a later extension exists. The
    // format is told from the bytes, not from the extension.
    if (!format) return std::nullopt;
    TSourceTile stored;
    stored.Encoded = std::move(*data);
    stored.EncodedFormat = *format;
    return stored;
  }
  return std::nullopt;
}

}  // namespace tileserver
