#pragma once

#include <memory>
#include <string>

#include "tools/tileserver/TileSource.h"

namespace satview {
class TMBTilesReader;
}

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

  std::optional<TSourceTile> Fetch(const satview::TTileId& tile) override;

 private:
  std::unique_ptr<satview::TMBTilesReader> reader_;
};

}  // namespace tileserver
