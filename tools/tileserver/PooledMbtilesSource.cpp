/*
 * Serves stored tiles of an MBTiles file through a pool of readers, so that threads fetching at
 * once do not share one. The constructor opens the first reader and uses it to check that the file
 * holds a tile. Fetch borrows a reader, opening another when none is idle, and gives it back
 * before judging the outcome. poolMutex_ guards idle_ and opened_; opening and reading happen
 * outside it.
 */
#include "tools/tileserver/PooledMbtilesSource.h"

#include "local/MBTilesReader.h"

namespace tileserver {

using namespace satview;

namespace {

// Encoded tiles above this size are not tiles; they are not read.
constexpr uint64_t kMaxTileBytes = 16 * 1024 * 1024;

}  // namespace

TPooledMbtilesSource::TPooledMbtilesSource(const std::string& path, std::chrono::milliseconds readBound)
    : path_(path), readBound_(readBound) {
  try {
    auto reader = std::make_unique<TMBTilesReader>(path, readBound);
    const std::optional<bool> holds = reader->HoldsATile();
    if (!holds) {
      // No answer means the check ran out of time, not that the file is empty, so the source still
      // opens.
      warning_ = "MBTiles file " + path + ": looking for a tile took longer than " +
                 std::to_string(readBound.count()) + " ms; serving it unchecked";
    } else if (!*holds) {
      throw ESourceError("MBTiles file " + path + " cannot be served: it holds no tile");
    }
    idle_.push_back(std::move(reader));
    opened_ = 1;
  } catch (const ELocalSourceError& e) {
    throw ESourceError(e.what());
  }
}

// Defined here because the header only forward-declares TMBTilesReader, and unique_ptr needs the
// complete type to delete one.
TPooledMbtilesSource::~TPooledMbtilesSource() = default;

size_t TPooledMbtilesSource::ReadersOpened() const {
  std::lock_guard lock(poolMutex_);
  return opened_;
}

std::unique_ptr<TMBTilesReader> TPooledMbtilesSource::Borrow() {
  {
    std::lock_guard lock(poolMutex_);
    if (!idle_.empty()) {
      std::unique_ptr<TMBTilesReader> reader = std::move(idle_.back());
      idle_.pop_back();
      return reader;
    }
  }
  try {
    // Opened without the lock, so that a slow open does not hold up threads returning or borrowing
    // readers.
    auto reader = std::make_unique<TMBTilesReader>(path_, readBound_);
    std::lock_guard lock(poolMutex_);
    ++opened_;
    return reader;
  } catch (const ELocalSourceError& e) {
    throw ETileReadError(500, e.what());
  }
}

void TPooledMbtilesSource::GiveBack(std::unique_ptr<TMBTilesReader> reader) {
  std::lock_guard lock(poolMutex_);
  idle_.push_back(std::move(reader));
}

std::optional<TSourceTile> TPooledMbtilesSource::Fetch(const TTileId& tile) {
  if (!tile.Valid()) return std::nullopt;
  std::unique_ptr<TMBTilesReader> reader = Borrow();
  TMBTilesRead read = reader->Read(tile, kMaxTileBytes);
  // Returned before the switch, whose throws would otherwise destroy the reader instead of pooling
  // it.
  GiveBack(std::move(reader));
  switch (read.Problem) {
    case TMBTilesRead::TProblem::TimedOut:
      throw ETileReadError(503, "MBTiles file " + path_ + ": " + read.Message);
    case TMBTilesRead::TProblem::Failed:
      throw ETileReadError(500, "cannot read MBTiles file " + path_ + ": " + read.Message);
    case TMBTilesRead::TProblem::NoTile:
    case TMBTilesRead::TProblem::TooLarge:
    case TMBTilesRead::TProblem::None:
      break;
  }
  if (!read.Bytes) return std::nullopt;
  // Bytes in no recognised format count as an absent tile, not as a failed read.
  const auto format = SniffTileFormat(*read.Bytes);
  if (!format) return std::nullopt;
  TSourceTile stored;
  stored.Encoded = std::move(*read.Bytes);
  stored.EncodedFormat = *format;
  return stored;
}

}  // namespace tileserver
