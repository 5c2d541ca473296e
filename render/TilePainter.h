#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/Types.h"
#include "fetch/TileSource.h"
#include "tiles/PictureMapping.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileId.h"

namespace satview {

class TBitmap;
class TTileStack;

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

// Told once for every tile the fill's stack could not deliver, on the filling
// thread, with the reason (a tile missing from the cache offline is only
// counted by the stack).
using TTileFailureObserver = std::function<void(const TTileId& Tile, const TTileFailure& Failure)>;

// Where a tile a fill asked for came from.
enum class TTileOrigin {
  None,     // nothing came: see the failure
  Service,  // a tile service answered (a revalidated cached copy too)
  Cache,    // the stack's cache answered without asking the service
  Local,    // a folder of tiles or an MBTiles file on this machine
};

// What became of one tile of a fill, told once for every tile it asks for,
// on the filling thread, right after the tile is drawn (or not), before the
// pause that follows it.
struct TTileEvent {
  TTileId Tile;
  bool Drawn = false;
  // Where in the picture the tile was drawn, when the fill places whole
  // tiles (the painter); empty when it was not drawn or is sampled.
  TRect Where{};
  TTileOrigin Origin = TTileOrigin::None;
  // Why nothing was drawn, a tile missing from the cache offline included;
  // empty when it was drawn.
  std::optional<TTileFailure> Failure;
};
using TTileObserver = std::function<void(const TTileEvent&)>;

// Waits the given number of milliseconds: the pause after each tile that
// arrived, as long as the fill's stack says.
using TPause = std::function<void(unsigned Milliseconds)>;

// The clock a fill's pauses are counted on, and a wait until a time of it.
// Left empty, the steady clock and a real wait. The times a stack's answers
// were received in are then read as times of this clock.
struct TPauseClock {
  std::function<std::chrono::steady_clock::time_point()> Now;
  std::function<void(std::chrono::steady_clock::time_point Until)> WaitUntil;
};

// One short step of work to be done while a fill waits out its pause (a row
// of a picture written, say); false when there is nothing to do for now.
using TPauseWork = std::function<bool()>;

// Told by a fill into one picture, after each tile it drew or skipped, how
// many rows from the top no later tile of the fill will draw on: those rows
// of Picture are final.
using TRowsFinal = std::function<void(const TBitmap& Picture, int32_t Rows)>;

// What a fill works with besides the picture. Left empty, tiles come from the
// run's stack, nobody is told the progress or why a tile is missing, and the
// pauses are real waits.
struct TFillContext {
  TTileStack* Stack = nullptr;  // null: the run's stack
  TFillObserver Observer;
  TTileFailureObserver TileFailure;
  // Every tile, once: what became of it (see TTileEvent).
  TTileObserver TileDone;
  TPause Pause;  // null: a real wait
  // Run step after step during each real wait (never with a Pause of the
  // caller's), as long as the wait has time left; the wait ends on time.
  TPauseWork WhilePausing;
  // What the pauses after tiles are counted and waited on (never with a
  // Pause of the caller's).
  TPauseClock PauseClock;
  TRowsFinal RowsFinal;
  // Requested: the fill ends before its next tile, and a request in flight
  // gives up soon; what was drawn stays.
  std::stop_token Stop;
  // An area past longitude -180 or 180 shows the world again there, as a
  // map panned across the antimeridian does: column x is tile x modulo
  // 2^depth, drawn where column x lies. Only a fill into one picture
  // (PaintTiles) wraps; off, columns outside the world are left out.
  bool WrapColumns = false;
};

// The tiles PaintTiles asks for, in its order: columns are the outer loop,
// rows the inner one; at most Max of them, from the first. Tiles with a
// negative index or one at or past 2^depth lie outside the world and are left
// out.
std::vector<TTileId> TilesInPaintOrder(const TRect& Range, int32_t Level,
                                       size_t Max = std::numeric_limits<size_t>::max());

// Draws every tile of Range (edges inclusive) at Level into Bitmap, which
// shows Area with longitude and latitude linear, in TilesInPaintOrder's order;
// a later tile is drawn over an earlier one where they overlap. The one-band
// case of PaintTilesInBands, drawn straight into Bitmap.
void PaintTiles(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                const TFillObserver& Observer = {});
void PaintTiles(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                const TFillContext& Context);

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::PaintTiles;
