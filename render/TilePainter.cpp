/*
 * Both overloads end in PaintTilesInto; the one taking only an observer puts it in an otherwise
 * default context, so stack, pauses and stopping keep their defaults.
 */
#include "render/TilePainter.h"

#include "render/BandedFill.h"

namespace satview {

void PaintTiles(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                const TFillObserver& Observer) {
  TFillContext context;
  context.Observer = Observer;
  PaintTiles(Bitmap, Range, Area, Level, context);
}

void PaintTiles(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                const TFillContext& Context) {
  PaintTilesInto(Bitmap, Range, Area, Level, Context);
}

}  // namespace satview
