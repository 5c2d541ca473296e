#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fetch/TileSource.h"

namespace satview {

// The reasons of a fill's missing tiles, each with how many tiles it cost, in
// the order they first came. What the user reads after a fill, wherever the
// fill ran.
class TMissingTiles {
 public:
  void Add(const TTileFailure& Failure);
  bool Empty() const { return reasons_.empty(); }

  // One line per reason: "6 of 6 tiles missing: REASON", out of the tiles
  // the fill requested.
  std::vector<std::string> Lines(int Requested) const;

 private:
  std::vector<std::pair<std::string, int>> reasons_;
};

}  // namespace satview
