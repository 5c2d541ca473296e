#include "render/AreaFill.h"

#include <algorithm>

#include "base/Errors.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "tiles/Numeric.h"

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
  const auto heightFor = [&](int32_t width) { return Round(width / static_cast<long double>(r)); };
  const auto widthFor = [&](int32_t height) { return Round(height * static_cast<long double>(r)); };
  // The side that is kept is the wider one; where the other side computed
  // from it would not fit in the space, the picture is fitted by that side
  // instead, so that it never outgrows the space it was given.
  if (r > 1) {
    if (const int32_t height = heightFor(Width); height <= Height) return {Width, height};
    return {std::min(widthFor(Height), Width), Height};
  }
  if (const int32_t width = widthFor(Height); width <= Width) return {width, Height};
  return {Width, std::min(heightFor(Width), Height)};
}

double PixelsPerLonDegreeNeeded(int32_t Width, const TGeoRect& Area) {
  return static_cast<double>(Width / (static_cast<long double>(Area.East) - Area.West));
}

int32_t CoveringLevel(double PixelsPerLonDegreeNeeded, int32_t TileSize) {
  // A power of two: the product is exact, and 256-pixel tiles compare as ever.
  const double scale = static_cast<double>(TileSize) / kTileSize;
  int32_t level = kMaxLevel;
  while (level > 0 && GetLevelScale(level).PixelsPerLonDegree * scale < PixelsPerLonDegreeNeeded) --level;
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

  std::shared_ptr<TTileStack> run;
  if (Context.Stack == nullptr) run = RunStack();
  const TTileSourceInfo& source = Context.Stack != nullptr ? Context.Stack->Info() : run->Info();
  const int32_t level =
      LevelWithin(source, CoveringLevel(PixelsPerLonDegreeNeeded(Bitmap.Width(), Area), source.TileSize));
  const TRect range = GeoRectToTileRange(Area, level);
  PaintTiles(Bitmap, range, Area, level, Context);
}

}  // namespace satview
