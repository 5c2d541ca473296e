#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fetch/TileSource.h"
#include "local/MBTilesReader.h"
#include "tiles/TileUrlTemplate.h"

namespace satview {

// The layers of a fetch stack that read tiles on this machine, where the
// HTTP endpoint would ask a service. A tile is JPEG or PNG, told by its
// bytes; one that is not there, cannot be read, is larger than the body limit
// or is neither JPEG nor PNG is a missing tile whose reason (party Local)
// names the file, the same for every tile of a kind so that a fill counts
// them together.

// Tile files named by a file:// template ("/srv/tiles/{z}/{x}/{y}.png"): only
// regular files are read (a link to one is followed), never a FIFO or device.
// The folder a file template's tiles are under: its path up to the folder
// that holds its first token ("/srv/tiles" of "/srv/tiles/{z}/{x}/{y}.png").
std::string FixedFolderOf(const TTileUrlTemplate& Template);

// Raises ELocalSourceError naming the fixed folder of Template when it does
// not exist, is not a folder or holds nothing: every tile would be missing,
// which a run refuses before it fetches or writes anything.
void CheckTileFolder(const TTileUrlTemplate& Template);

class TTileFolderSource : public TTileSource {
 public:
  // Template must be a file template (TTileUrlTemplate::File).
  TTileFolderSource(TTileUrlTemplate Template, uint64_t MaxBodySize);

  void Prepare(const std::vector<TTileId>& Tiles, std::stop_token Stop) override;
  TTileAnswer Fetch(const TTileRequest& Request) override;

 private:
  TTileUrlTemplate template_;
  std::string pattern_;  // the template's path with its tokens, for the reasons
  uint64_t max_body_size_;
};

// The tiles of an MBTiles file, read-only (see TMBTilesReader).
class TMBTilesSource : public TTileSource {
 public:
  // Raises ELocalSourceError naming the file when it cannot be used.
  TMBTilesSource(const std::string& Path, uint64_t MaxBodySize, TReadBound Bound = {});

  void Prepare(const std::vector<TTileId>& Tiles, std::stop_token Stop) override;
  TTileAnswer Fetch(const TTileRequest& Request) override;

 private:
  TMBTilesReader reader_;
  uint64_t max_body_size_;
};

}  // namespace satview
