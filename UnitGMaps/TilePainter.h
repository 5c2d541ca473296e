#pragma once

#include <cstdint>
#include <functional>

#include "UnitGMaps/TileGeometry.h"
#include "platform/Types.h"

class TBitmap;

// What a fill has done so far; reported after every tile requested.
struct TFillProgress {
  int32_t Level = 0;
  TRect Range{};
  int Total = 0;      // tiles the fill will request
  int Requested = 0;  // tiles requested so far
  int Drawn = 0;      // tiles that arrived and were drawn
};
using TFillObserver = std::function<void(const TFillProgress&)>;

// Draws every tile of Range (edges inclusive) at Level into Bitmap, which
// shows Area with longitude and latitude linear.
void PaintTiles(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                const TFillObserver& Observer = {});
