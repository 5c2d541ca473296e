/*
 * Fits zooms to a source's tile size and range, and stops requests the source cannot answer from
 * going further down. OutsideSource is the shared test of zoom and area: TSourceRange applies it
 * to the list it prepares and again to each fetch, so both agree on which tiles reach the layer
 * below.
 */
#include "fetch/TileSourceInfo.h"

namespace satview {

int32_t TileZoomFor(const TTileSourceInfo& Source, int32_t Depth256) {
  int32_t depth = Depth256;
  // Each halving down to kTileSize takes one zoom off, never past 0: with a kTileSize of 256, 1024
  // pixels at depth 10 take two steps and give depth 8.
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

int32_t LevelWithin(const TTileSourceInfo& Source, int32_t Level) {
  const int32_t depth = DepthOfLevel(Level);
  if (depth > Source.MaxZoom) return LevelOfDepth(Source.MaxZoom);
  if (depth < Source.MinZoom) return LevelOfDepth(Source.MinZoom);
  return Level;
}

void TSourceRange::Prepare(const std::vector<TTileId>& Tiles, std::stop_token Stop) {
  std::vector<TTileId> inside;
  inside.reserve(Tiles.size());
  for (const TTileId& tile : Tiles)
    if (!OutsideSource(source_, tile)) inside.push_back(tile);
  // The list may be empty by now; the layer below is told all the same.
  below_.Prepare(inside, std::move(Stop));
}

TTileAnswer TSourceRange::Fetch(const TTileRequest& Request) {
  if (std::optional<std::string> why = OutsideSource(source_, Request.Tile)) {
    TTileAnswer answer;
    answer.Failure = TTileFailure{std::move(*why), -1, TFailureParty::Range};
    return answer;
  }
  return below_.Fetch(Request);
}

}  // namespace satview
