#include "Unit1/ViewFill.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "settings/Settings.h"
#include "tiles/PictureMapping.h"

namespace satview {

namespace {

// The pause after a tile, cut short by a cancel: a fill that is no longer
// wanted should not hold its thread for the pause's full length.
void PauseUnlessCancelled(unsigned milliseconds, const TCancelToken& cancel) {
  using namespace std::chrono;
  const auto end = steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!cancel.Cancelled()) {
    const auto now = steady_clock::now();
    if (now >= end) break;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
  }
}

}  // namespace

TViewFillEnd RunViewFill(TBitmap& Bitmap, const TGeoRect& Area, const TFillContext& Context,
                         const TViewFillHooks& Hooks, const TCancelToken& Cancel) {
  if (Cancel.Cancelled()) return TViewFillEnd::Cancelled;
  TFillContext context = Context;
  // The fill looks at the token before each tile: a cancel ends it there,
  // by returning, with what was drawn kept.
  context.Stop = Cancel.Token();
  // Set once a report has seen the cancel: whatever the fill still says on
  // its way out (a request in flight giving up, a last report) is for nobody.
  bool ended = false;
  context.TileFailure = [&, inner = Context.TileFailure, outer = Hooks.OnFailure](
                            const TTileId& tile, const TTileFailure& failure) {
    if (ended) return;
    if (inner) inner(tile, failure);
    if (outer) outer(tile, failure);
  };

  // Where the tile just asked for went, as its event tells; the fill's
  // report of it follows.
  std::optional<TRect> drawn;
  context.TileDone = [&, inner = Context.TileDone](const TTileEvent& event) {
    if (ended) return;
    if (inner) inner(event);
    if (event.Drawn && event.Where.Right > event.Where.Left) drawn = event.Where;
  };
  context.Observer = [&, inner = Context.Observer](const TFillProgress& progress) {
    if (ended) return;
    if (inner) inner(progress);
    if (Hooks.OnTile) Hooks.OnTile(progress, Bitmap, drawn);
    drawn.reset();
    ended = Cancel.Cancelled();
  };
  context.Pause = [&, inner = context.Pause](unsigned milliseconds) {
    if (Cancel.Cancelled()) return;
    if (inner) {
      inner(milliseconds);
    } else {
      PauseUnlessCancelled(milliseconds, Cancel);
    }
  };
  ShowGeoRect(Bitmap, Area, context);
  // A cancel that reached the fill between its reports ends it quietly too.
  return Cancel.Cancelled() ? TViewFillEnd::Cancelled : TViewFillEnd::Finished;
}

void CopyPicture(const TBitmap& From, TBitmap& To) {
  To.SetWidth(From.Width());
  To.SetHeight(From.Height());
  if (From.Empty()) return;
  const size_t rowBytes = static_cast<size_t>(From.Width()) * sizeof(uint32_t);
  for (int y = 0; y < From.Height(); ++y) std::memcpy(To.ScanLine(y), From.ScanLine(y), rowBytes);
}

}  // namespace satview
