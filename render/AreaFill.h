#pragma once

#include <cstdint>

#include "render/TilePainter.h"
#include "tiles/TileGeometry.h"

namespace satview {

class TBitmap;

struct TPictureSize {
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const TPictureSize&, const TPictureSize&) = default;
};

// The picture shrunk from Width x Height to Area's shape, seen with a fixed
// 3:4 aspect for a degree of latitude against one of longitude: the wider
// side keeps its length, unless the other side would then not fit, when the
// other side keeps its length instead; the picture is never larger than
// Width x Height. Raises Exception for an area without width or height.
TPictureSize FitToArea(int32_t Width, int32_t Height, const TGeoRect& Area);

// Pixels per degree of longitude that a picture Width wide showing Area needs.
double PixelsPerLonDegreeNeeded(int32_t Width, const TGeoRect& Area);

// The least detailed level whose pixels per degree of longitude reach the
// need, or level 0 when none does (its tiles are then enlarged). A tile of
// TileSize pixels a side has TileSize / 256 times the pixels of its level.
int32_t CoveringLevel(double PixelsPerLonDegreeNeeded, int32_t TileSize = kTileSize);

// Shrinks Bitmap (sized by the caller to the space available) to Area's shape,
// chooses the level, and paints the covering tiles.
void ShowGeoRect(TBitmap& Bitmap, const TGeoRect& Area, const TFillObserver& Observer = {});
void ShowGeoRect(TBitmap& Bitmap, const TGeoRect& Area, const TFillContext& Context);

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::ShowGeoRect;
