#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "picture/GeoReference.h"
#include "render/BandedFill.h"
#include "render/ProjectedSampler.h"
#include "render/TilePainter.h"
#include "tiles/TileId.h"

namespace satview {

// A picture sampled pixel by pixel through the projection: Width x Height
// pixels lying where Geo says, from the tiles of Level.
struct TProjectedPicture {
  int32_t Width = 0;
  int32_t Height = 0;
  TGeoReference Geo;
  int32_t Level = 0;
  TResampling Resampling = TResampling::Nearest;
  int32_t TileSize = kTileSize;  // pixels a side of the source's tiles
};

// The tiles FillProjectedInBands asks for, in its order: tile row after tile
// row as the picture's rows first need them, west to east within a row. A
// tile row that no pixel reads is not asked for, nor any tile outside the
// world. Independent of the band height.
std::vector<TTileId> TilesForProjectedFill(const TProjectedPicture& Picture);

// How many tiles TilesForProjectedFill holds, without making the list.
int64_t ProjectedTileCount(const TProjectedPicture& Picture);

// Fills a white picture row by row with SampleRow, BandRows rows at a time,
// handing each band to Sink before the next is filled. Each tile is
// requested once, when the first row that reads it is filled, and released
// once no later row reads it: the rows of the picture go south, so the tiles
// held are the columns of the one or two tile rows under the present row.
// The band height changes neither the requests nor any pixel. Context works
// as for PaintTiles: the stack's source is told TilesForProjectedFill before
// the first request, the pause follows every tile that arrived, the observer
// hears every request, a stop ends the fill before its next tile. Errors from
// the source end the fill and pass to the caller.
void FillProjectedInBands(const TProjectedPicture& Picture, int32_t BandRows, const TFillContext& Context,
                          const TBandSink& Sink);

// Receives each band as TBandSink does, with its coverage: Width bytes a row,
// the band's rows, how much of each pixel the tiles cover (255 where an opaque
// tile pixel lies under it, 0 where no tile arrived, where a transparent tile
// pixel lies, or outside the world; blends between where the kernel straddles
// an edge). Valid only during the call.
using TCoveredBandSink = std::function<void(const TBitmap& Band, const uint8_t* Coverage, int32_t Top)>;

// FillProjectedInBands, with each band's coverage. The pixels are the same.
void FillProjectedWithCoverage(const TProjectedPicture& Picture, int32_t BandRows,
                               const TFillContext& Context, const TCoveredBandSink& Sink);

}  // namespace satview
