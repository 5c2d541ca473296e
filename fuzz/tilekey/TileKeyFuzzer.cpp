// Two properties of quadtree keys, checked on every input:
// - any bytes given to ParseTileKey either fail or give a tile inside the
//   pyramid whose key is those same bytes;
// - the key of any depth 0..20 and any pair of 32-bit indices (the input's
//   first nine bytes) parses back to that depth with the indices clamped the
//   way the walk clamps them: -1 to the first tile, anything else outside the
//   level to the last one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tiles/TileAddress.h"
#include "tiles/TileId.h"

using namespace satview;

namespace {

// The walk counts from 1 in unsigned arithmetic, so -1 becomes 0 and stays
// west or north of every midpoint, and every other out-of-level index is
// above the last midpoint.
int32_t Clamped(int32_t Index, int32_t Depth) {
  const int64_t n = int64_t{1} << Depth;
  if (Index == -1) return 0;
  if (Index < 0 || Index >= n) return static_cast<int32_t>(n - 1);
  return Index;
}

void CheckParse(std::string_view bytes) {
  const std::optional<TTileId> tile = ParseTileKey(bytes);
  if (!tile) return;
  if (!tile->Valid()) std::abort();
  if (TileKey(*tile) != bytes) std::abort();
}

void CheckKeyOf(const uint8_t* data) {
  const int32_t depth = data[0] % (kMaxDepth + 1);
  int32_t x;
  int32_t y;
  std::memcpy(&x, data + 1, sizeof x);
  std::memcpy(&y, data + 5, sizeof y);
  const std::string key = TileKey(depth, x, y);
  const std::optional<TTileId> tile = ParseTileKey(key);
  if (!tile || !tile->Valid()) std::abort();
  if (!(*tile == TTileId::AtDepth(depth, Clamped(x, depth), Clamped(y, depth)))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckParse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size >= 9) CheckKeyOf(data);
  return 0;
}
