#include "tiles/TileAddress.h"

#include "base/Errors.h"

namespace satview {

// The walk halves a window of columns and rows counted from 1 and compares in
// unsigned 32-bit arithmetic, so an index past the last tile keeps going east
// or south and ends in the last column or row, and -1 (0 when counted from 1)
// keeps going west or north. Only the window's west and north edges take part
// in the choice, so those are all that is tracked.
std::string TileKey(int32_t Depth, int32_t X, int32_t Y) {
  if (Depth < 0 || Depth > kMaxDepth)
    throw Exception("Tile depth " + std::to_string(Depth) + " is outside 0.." + std::to_string(kMaxDepth));
  std::string key = "t";
  key.reserve(1 + Depth);
  uint32_t d = uint32_t{1} << Depth;
  uint32_t left = 1;
  uint32_t top = 1;
  const uint32_t x1 = static_cast<uint32_t>(X) + 1;
  const uint32_t y1 = static_cast<uint32_t>(Y) + 1;
  while (d > 1) {
    const uint32_t h = d / 2;
    const uint32_t mx = left + h - 1;
    const uint32_t my = top + h - 1;
    const bool east = x1 > mx;
    const bool south = y1 > my;
    if (east) left = mx + 1;
    if (south) top = my + 1;
    key += south ? (east ? 's' : 't') : (east ? 'r' : 'q');
    d = h;
  }
  return key;
}

std::optional<TTileId> ParseTileKey(std::string_view Key) {
  if (Key.empty() || Key.front() != 't' || Key.size() > 1 + kMaxDepth) return std::nullopt;
  int32_t x = 0;
  int32_t y = 0;
  for (char c : Key.substr(1)) {
    int32_t bx;
    int32_t by;
    switch (c) {
      case 'q':
        bx = 0;
        by = 0;
        break;
      case 'r':
        bx = 1;
        by = 0;
        break;
      case 's':
        bx = 1;
        by = 1;
        break;
      case 't':
        bx = 0;
        by = 1;
        break;
      default:
        return std::nullopt;
    }
    x = x * 2 + bx;
    y = y * 2 + by;
  }
  return TTileId::AtDepth(static_cast<int32_t>(Key.size()) - 1, x, y);
}

std::string TileKeyPath(std::string_view Key) {
  std::string path(kTileKeyPathPrefix);
  path += Key;
  return path;
}

std::string TileKeyUrl(std::string_view Host, int32_t Depth, int32_t X, int32_t Y) {
  std::string url = "http://";
  url += Host;
  url += TileKeyPath(TileKey(Depth, X, Y));
  return url;
}

}  // namespace satview
