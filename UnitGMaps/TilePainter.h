#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "UnitGMaps/TileSource.h"
#include "base/Types.h"
#include "tiles/PictureMapping.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileId.h"

namespace satview {

class TBitmap;
class TGraphic;

// What a fill has done so far; reported once before the first request and
// then after every tile requested.
struct TFillProgress {
  int32_t Level = 0;
  TRect Range{};
  int Total = 0;      // tiles the fill will request
  int Requested = 0;  // tiles requested so far
  int Drawn = 0;      // tiles that arrived and were drawn
};
using TFillObserver = std::function<void(const TFillProgress&)>;

// What a fill works with besides the picture. Every member may be left empty:
// tiles then come from DownloadTile with the run's settings (as PNG or JPEG
// when they name a URL template, else as JPEG; a peer that stayed silent for
// a time limit is not asked again in the same fill), nobody is told the tiles
// ahead or why one is missing, and the pause after each tile that arrived is
// a real wait.
struct TFillContext {
  TTileSource Source;
  TTileImageSource ImageSource;  // when set, asked instead of Source
  TTilePrepare Prepare;
  TPause Pause;
  TFillObserver Observer;
  TTileFailureObserver TileFailure;  // told by the default source only
};

// How a fill gets its tiles, as its context says: ImageSource, else Source,
// else DownloadTile with the run's settings. One per fill: it holds the
// images the tiles are loaded into, in turn, and the fill's memory of peers
// that stayed silent for a time limit.
class TTileFetcher {
 public:
  explicit TTileFetcher(const TFillContext& Context);
  ~TTileFetcher();
  TTileFetcher(const TTileFetcher&) = delete;
  TTileFetcher& operator=(const TTileFetcher&) = delete;

  // Asks for Tile; true when it arrived, and Image then is the picture to
  // draw, valid until the next call. Raises what the source raises.
  bool Fetch(const TTileId& Tile, TGraphic*& Image);

 private:
  struct TImages;
  const TFillContext& context_;
  std::unique_ptr<TImages> images_;
};

// The tiles PaintTiles asks for, in its order: columns are the outer loop,
// rows the inner one. Tiles with a negative index or one at or past 2^depth
// lie outside the world and are left out.
std::vector<TTileId> TilesInPaintOrder(const TRect& Range, int32_t Level);

// Draws every tile of Range (edges inclusive) at Level into Bitmap, which
// shows Area with longitude and latitude linear, in TilesInPaintOrder's order;
// a later tile is drawn over an earlier one where they overlap.
void PaintTiles(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                const TFillObserver& Observer = {});
void PaintTiles(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                const TFillContext& Context);

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::PaintTiles;
