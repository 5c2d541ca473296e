#include "fetch/TileSourceInfo.h"

namespace satview {

int32_t TileZoomFor(const TTileSourceInfo& Source, int32_t Depth256) {
  int32_t depth = Depth256;
  for (int32_t size = Source.TileSize; size > kTileSize && depth > 0; size /= 2) --depth;
  return depth;
}

std::optional<std::string> OutsideSource(const TTileSourceInfo& Source, const TTileId& Tile) {
  const int32_t z = Tile.Depth();
  if (z < Source.MinZoom || z > Source.MaxZoom)
    return "zoom " + std::to_string(z) + " is outside the source's zooms " + std::to_string(Source.MinZoom) +
           "-" + std::to_string(Source.MaxZoom);
  if (Source.Bounds) {
    const TGeoRect tile = TileToGeoRect(Tile.X, Tile.Y, Tile.Level);
    const TGeoRect& b = *Source.Bounds;
    // Touching an edge is not overlapping: such a tile holds none of the area.
    if (tile.East <= b.West || tile.West >= b.East || tile.North <= b.South || tile.South >= b.North)
      return "outside the source's bounds";
  }
  return std::nullopt;
}

}  // namespace satview
