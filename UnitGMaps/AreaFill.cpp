#include "UnitGMaps/AreaFill.h"

#include "tiles/Numeric.h"
#include "base/Errors.h"
#include "platform/Graphics.h"

namespace satview {

TPictureSize FitToArea(int32_t Width, int32_t Height, const TGeoRect& Area) {
  const long double spanLon = static_cast<long double>(Area.East) - Area.West;
  const long double spanLat = static_cast<long double>(Area.North) - Area.South;
  // Both spans are divisors; a zero one would end the fill in a floating-point
  // trap rather than an error the user can read.
  if (spanLon == 0) throw Exception("The area has no width: West must be less than East");
  if (spanLat == 0) throw Exception("The area has no height: South must be less than North");

  // The 3/4 is a fixed aspect, the same at every latitude.
  const double r = static_cast<double>(spanLon / spanLat * 3 / 4);
  if (r > 1) return {Width, Round(Width / static_cast<long double>(r))};
  return {Round(Height * static_cast<long double>(r)), Height};
}

double PixelsPerLonDegreeNeeded(int32_t Width, const TGeoRect& Area) {
  return static_cast<double>(Width / (static_cast<long double>(Area.East) - Area.West));
}

int32_t CoveringLevel(double PixelsPerLonDegreeNeeded) {
  int32_t level = kMaxLevel;
  while (level > 0 && GetLevelScale(level).PixelsPerLonDegree < PixelsPerLonDegreeNeeded) --level;
  return level;
}

void ShowGeoRect(TBitmap& Bitmap, const TGeoRect& Area, const TFillObserver& Observer) {
  TFillContext context;
  context.Observer = Observer;
  ShowGeoRect(Bitmap, Area, context);
}

void ShowGeoRect(TBitmap& Bitmap, const TGeoRect& Area, const TFillContext& Context) {
  const TPictureSize size = FitToArea(Bitmap.Width(), Bitmap.Height(), Area);
  Bitmap.SetWidth(size.Width);
  Bitmap.SetHeight(size.Height);

  const int32_t level = CoveringLevel(PixelsPerLonDegreeNeeded(Bitmap.Width(), Area));
  const TRect range = GeoRectToTileRange(Area, level);
  PaintTiles(Bitmap, range, Area, level, Context);
}

}  // namespace satview
