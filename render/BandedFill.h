#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fetch/TileSourceInfo.h"
#include "render/AreaFill.h"
#include "render/TilePainter.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileId.h"

namespace satview {

class TBitmap;

// What ShowGeoRect works out before it paints: the picture's size after it
// takes the area's shape, the level, the covering tiles and the painter's
// mapping for that size.
struct TFillPlan {
  TPictureSize Size;
  int32_t Level = 0;
  TRect Range{};
  TPictureMapping Mapping;
};

// The plan ShowGeoRect follows for a picture of Width x Height available,
// from tiles of TileSize pixels a side. Raises Exception for an area without
// width or height.
TFillPlan PlanFill(int32_t Width, int32_t Height, const TGeoRect& Area, const TTileSourceInfo& Source = {});

// Rows per band for a picture Width pixels wide, so that one band holds about
// kBandPixels pixels, at least one row and at most Height rows.
inline constexpr int64_t kBandPixels = int64_t{16} << 20;
int32_t DefaultBandRows(int32_t Width, int32_t Height);

// Receives each band, top to bottom: its pixels (the picture's width, the
// band's rows) and the picture row of its first row.
using TBandSink = std::function<void(const TBitmap& Band, int32_t Top)>;

// The tiles PaintTilesInBands asks for, in the order it asks: band after
// band, and within a band the tiles first needed there, in the painter's
// order. Every tile of TilesInPaintOrder appears exactly once.
std::vector<TTileId> TilesInBandOrder(const TRect& Range, const TGeoRect& Area, int32_t Level, int32_t Width,
                                      int32_t Height, int32_t BandRows, int32_t TileSize = kTileSize);

// Paints what PaintTiles would paint into a white Width x Height picture, but
// BandRows rows at a time, handing each band to Sink before the next is
// painted. Every tile is placed with the whole picture's mapping and
// clipping, and within a band the tiles that touch it are drawn in the
// painter's order, so the bands put together are pixel for pixel the one-piece
// picture. Each tile is requested once: one that reaches into later bands is
// kept, cropped, until the last band it touches has been painted. Context
// works as for PaintTiles: the stack's source is told TilesInBandOrder before
// the first request (Prepare), the pause follows every tile that arrived, the
// observer hears every request. Errors from the stack or from decoding end
// the fill and pass to the caller; a cancel ends it quietly.
void PaintTilesInBands(int32_t Width, int32_t Height, const TRect& Range, const TGeoRect& Area, int32_t Level,
                       int32_t BandRows, const TFillContext& Context, const TBandSink& Sink);

// The one-band case, drawn straight into Bitmap over what it holds: PaintTiles.
void PaintTilesInto(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                    const TFillContext& Context);

}  // namespace satview
