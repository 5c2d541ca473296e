#include "UnitGMaps/AreaFill.h"

#include "UnitGMaps/Numeric.h"
#include "platform/Errors.h"
#include "platform/Graphics.h"

void ShowGeoRect(TBitmap& Bitmap, const TGeoRect& Area, const TFillObserver& Observer) {
  const long double spanLon = static_cast<long double>(Area.East) - Area.West;
  const long double spanLat = static_cast<long double>(Area.North) - Area.South;
  // Both spans are divisors below; a zero one would end the fill in a
  // floating-point trap rather than an error the user can read.
  if (spanLon == 0) throw Exception("The area has no width: West must be less than East");
  if (spanLat == 0) throw Exception("The area has no height: South must be less than North");

  // The 3/4 is a fixed aspect, the same at every latitude.
  const double r = static_cast<double>(spanLon / spanLat * 3 / 4);
  if (r > 1) {
    Bitmap.SetHeight(Round(Bitmap.Width() / static_cast<long double>(r)));
  } else {
    Bitmap.SetWidth(Round(Bitmap.Height() * static_cast<long double>(r)));
  }

  const double need = static_cast<double>(Bitmap.Width() / spanLon);
  int32_t level = kMaxLevel;
  while (level > 0 && GetLevelScale(level).PixelsPerLonDegree < need) --level;

  const TRect range = GeoRectToTileRange(Area, level);
  PaintTiles(Bitmap, range, Area, level, Observer);
}
