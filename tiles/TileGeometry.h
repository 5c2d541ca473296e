#pragma once

#include <cstdint>

#include "base/Types.h"
#include "tiles/TileId.h"

namespace satview {

// Geographic rectangle in degrees; West < East, South < North.
struct TGeoRect {
  double West = 0;
  double South = 0;
  double East = 0;
  double North = 0;
  friend bool operator==(const TGeoRect&, const TGeoRect&) = default;
};

// The constants of one level of the 256-pixel spherical Mercator pyramid.
// Level 20 is the whole world in one tile; each level down doubles the tiles across.
struct TLevelScale {
  double PixelsPerLonDegree = 0;
  double PixelsPerLonRadian = 0;
  int32_t NumTiles = 0;
  double OriginX = 0;
  double OriginY = 0;
};

// A global pixel position at a level, from the world's north-west corner.
struct TPointD {
  double X = 0;
  double Y = 0;
  friend bool operator==(const TPointD&, const TPointD&) = default;
};

constexpr int kTileSize = 256;

TLevelScale GetLevelScale(int32_t Level);
TPointD LatLonToPixel(int32_t Level, double Lat, double Lon);
TPoint LatLonToTile(int32_t Level, double Lat, double Lon);

// Inverse projection of a global pixel coordinate (which may be fractional).
double PixelToLon(const TLevelScale& Scale, long double Px);
double PixelToLat(const TLevelScale& Scale, long double Py);

TGeoRect TileToGeoRect(int32_t X, int32_t Y, int32_t Level);
// The tile range, all four edges inclusive, that covers Area at Level.
TRect GeoRectToTileRange(const TGeoRect& Area, int32_t Level);

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::GeoRectToTileRange;
using satview::GetLevelScale;
using satview::LatLonToPixel;
using satview::LatLonToTile;
using satview::TGeoRect;
using satview::TileToGeoRect;
using satview::TLevelScale;
using satview::TPointD;
