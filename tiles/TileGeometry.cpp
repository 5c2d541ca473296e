#include "tiles/TileGeometry.h"

#include <cmath>
#include <string>

#include "base/Errors.h"
#include "tiles/Numeric.h"

namespace satview {

// Every intermediate below is a long double (x87, 64-bit mantissa) and only the
// values the pyramid defines as stored are rounded to double. Doing the same
// sums in double moves pixels near a boundary by one, so the casts to double
// sit exactly where a value is kept and nowhere else.

namespace {

// The long double nearest to pi, not M_PI (which is only the double nearest).
constexpr long double kPi = 3.14159265358979323846264338327950288L;

void CheckLevel(int32_t Level) {
  if (Level < 0 || Level > kMaxLevel)
    throw Exception("Level " + std::to_string(Level) + " is outside 0.." + std::to_string(kMaxLevel));
}

}  // namespace

TLevelScale GetLevelScale(int32_t Level) {
  CheckLevel(Level);
  TLevelScale S;
  S.NumTiles = int32_t{1} << (kMaxLevel - Level);
  const int32_t W = S.NumTiles << 8;
  S.PixelsPerLonDegree = static_cast<double>(static_cast<long double>(W) / 360);
  S.PixelsPerLonRadian = static_cast<double>(static_cast<long double>(W) / (2 * kPi));
  S.OriginX = static_cast<double>(static_cast<long double>(W) / 2);
  S.OriginY = S.OriginX;
  return S;
}

TPointD LatLonToPixel(int32_t Level, double Lat, double Lon) {
  const TLevelScale S = GetLevelScale(Level);
  // PixelsPerLonDegree lies a little above W / 360, so in extended precision
  // longitude -180 lands just west of pixel 0 and floors to -1.
  const int32_t x = Floor(static_cast<long double>(Lon) * S.PixelsPerLonDegree + S.OriginX);
  double s = static_cast<double>(std::sin(static_cast<long double>(Lat) * kPi / 180));
  if (s > 0.9999) s = 0.9999;
  if (s < -0.9999) s = -0.9999;
  const long double ls = s;
  const int32_t y = Floor(S.OriginY - 0.5L * std::log((1 + ls) / (1 - ls)) * S.PixelsPerLonRadian);
  return TPointD{static_cast<double>(x), static_cast<double>(y)};
}

TPoint LatLonToTile(int32_t Level, double Lat, double Lon) {
  const TPointD P = LatLonToPixel(Level, Lat, Lon);
  return TPoint{Floor(static_cast<long double>(P.X) / kTileSize),
                Floor(static_cast<long double>(P.Y) / kTileSize)};
}

double PixelToLon(const TLevelScale& Scale, long double Px) {
  return static_cast<double>((Px - Scale.OriginX) / Scale.PixelsPerLonDegree);
}

double PixelToLat(const TLevelScale& Scale, long double Py) {
  const double z = static_cast<double>((Scale.OriginY - Py) * 2 / Scale.PixelsPerLonRadian);
  const double w = static_cast<double>(std::exp(static_cast<long double>(z)));
  const double t = static_cast<double>((static_cast<long double>(w) - 1) / (w + 1.0L));
  // The arcsine is taken as atan2(t, sqrt(1 - t*t)); asinl of the same t
  // differs in the last bit at some tile edges, so the form is part of the result.
  const long double lt = t;
  return static_cast<double>(std::atan2(lt, std::sqrt(1 - lt * lt)) * 180 / kPi);
}

TGeoRect TileToGeoRect(int32_t X, int32_t Y, int32_t Level) {
  const TLevelScale S = GetLevelScale(Level);
  // Corners in 32-bit unsigned arithmetic: X * 256 wraps instead of
  // overflowing a signed int, and is read as an unsigned number.
  const uint32_t west = static_cast<uint32_t>(X) * kTileSize;
  const uint32_t north = static_cast<uint32_t>(Y) * kTileSize;
  const uint32_t east = (static_cast<uint32_t>(X) + 1) * kTileSize;
  const uint32_t south = (static_cast<uint32_t>(Y) + 1) * kTileSize;
  TGeoRect R;
  R.West = PixelToLon(S, west);
  R.South = PixelToLat(S, south);
  R.East = PixelToLon(S, east);
  R.North = PixelToLat(S, north);
  return R;
}

TRect GeoRectToTileRange(const TGeoRect& Area, int32_t Level) {
  const TPoint nw = LatLonToTile(Level, Area.North, Area.West);
  const TPoint se = LatLonToTile(Level, Area.South, Area.East);
  return TRect{nw.X, nw.Y, se.X, se.Y};
}

}  // namespace satview
