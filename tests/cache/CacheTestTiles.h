#pragma once

#include <string>

#include "tiles/TileId.h"

namespace satview::test {

// A small JPEG whose colour, and so whose bytes, differ for every index below
// 2^24; the same index always gives the same bytes.
std::string CacheTestTile(int index, int size = 8);

// Distinct tiles of one depth for a run of indices: column index % 2^depth,
// row index / 2^depth.
TTileId CacheTestTileId(int index, int depth = 12);

}  // namespace satview::test
