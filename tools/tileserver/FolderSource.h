#pragma once

#include <string>

#include "tools/tileserver/ServedSource.h"

namespace tileserver {

// A folder of tiles {z}/{x}/{y}.png or .jpg, rows counted from the north
// (XYZ) or, with tms, from the south (as gdal2tiles writes by default).
// Files are named from the tile's numbers only, so no request can reach a
// file outside the folder.
class TFolderSource final : public TServedSource {
 public:
  // Raises ESourceError naming the folder when it is missing, not a folder,
  // or holds no tile file in the {z}/{x}/{y} layout.
  TFolderSource(const std::string& folder, bool tms);

  std::optional<TSourceTile> Fetch(const satview::TTileId& tile) override;

 private:
  std::string folder_;
  bool tms_;
};

}  // namespace tileserver
