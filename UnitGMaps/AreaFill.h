#pragma once

#include "UnitGMaps/TilePainter.h"
#include "UnitGMaps/TileGeometry.h"

class TBitmap;

// Shrinks Bitmap (sized by the caller to the space available) to Area's shape,
// chooses the level, and paints the covering tiles.
void ShowGeoRect(TBitmap& Bitmap, const TGeoRect& Area, const TFillObserver& Observer = {});
