#pragma once

#include <cstdint>

#include "base/Types.h"
#include "tiles/TileGeometry.h"

namespace satview {

// Linear map from degrees to picture pixels: x = A * lon + B, y = C * lat + E.
// The four constants are stored doubles, computed once per fill.
struct TPictureMapping {
  double A = 0;
  double B = 0;
  double C = 0;
  double E = 0;
};

TPictureMapping PictureMapping(const TGeoRect& Area, int32_t Width, int32_t Height);

// Where one tile goes: Unclipped and Dst in the picture, Src in the tile of
// TileSize pixels a side (right and bottom edges exclusive). Drawable is false when nothing of
// the tile can land in the picture (empty or inverted rectangles); such a tile
// is still requested but draws nothing.
struct TTilePlacement {
  TRect Unclipped{};
  TRect Dst{};
  TRect Src{0, 0, kTileSize, kTileSize};
  bool Drawable = false;
};

TTilePlacement TilePlacement(const TPictureMapping& Mapping, const TGeoRect& Tile, int32_t Width,
                             int32_t Height, int32_t TileSize = kTileSize);

}  // namespace satview
