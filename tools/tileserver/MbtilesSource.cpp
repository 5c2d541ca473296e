/*
 * Serves the tiles of an MBTiles file by handing each valid tile id to a TMBTilesReader and
 * passing the stored bytes on with their detected format.
 */
#include "tools/tileserver/MbtilesSource.h"

#include "local/MBTilesReader.h"

namespace tileserver {

using namespace satview;

namespace {

// Encoded tiles above this size are not tiles; they are not read.
constexpr uint64_t kMaxTileBytes = 16 * 1024 * 1024;

}  // namespace

TMbtilesSource::TMbtilesSource(const std::string& path) {
  try {
    reader_ = std::make_unique<TMBTilesReader>(path);
    if (!reader_->HoldsATile()) throw ESourceError("MBTiles file " + path + " cannot be served: it holds no tile");
  } catch (const ELocalSourceError& e) {
    // Callers need to handle one error type only, so the reader's own errors are rethrown with the
    // same text.
    throw ESourceError(e.what());
  }
}

// Defined here because the header only declares TMBTilesReader, and unique_ptr needs the full type
// to delete it.
TMbtilesSource::~TMbtilesSource() = default;

std::optional<TSourceTile> TMbtilesSource::Fetch(const TTileId& tile) {
  if (!tile.Valid()) return std::nullopt;
  TMBTilesRead read = reader_->Read(tile, kMaxTileBytes);
  if (!read.Bytes) return std::nullopt;
  const auto format = SniffTileFormat(*read.Bytes);
  // Bytes of an unknown format count as no tile.
  if (!format) return std::nullopt;
  TSourceTile stored;
  stored.Encoded = std::move(*read.Bytes);
  stored.EncodedFormat = *format;
  return stored;
}

}  // namespace tileserver
