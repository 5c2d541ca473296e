#include "tests/cache/CacheTestTiles.h"

#include <cstdint>

#include "tests/support/TestJpeg.h"

namespace satview::test {

std::string CacheTestTile(int index, int size) {
  const uint32_t colour = (static_cast<uint32_t>(index) * 2654435761u) & 0xffffffu;
  return EncodeTestJpeg(size, size, [colour](int, int) { return colour; });
}

TTileId CacheTestTileId(int index, int depth) {
  const int side = 1 << depth;
  return TTileId::AtDepth(depth, index % side, index / side);
}

}  // namespace satview::test
