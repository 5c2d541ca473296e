#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/Types.h"
#include "fetch/TileSource.h"
#include "render/TilePainter.h"
#include "tiles/TileGeometry.h"

namespace satview {

class TBitmap;

// Set once, from any thread, to stop a fill. Copies share the one flag, which
// also reaches the fill's requests (Token), so that a network wait ends soon.
class TCancelToken {
 public:
  void Cancel() const { source_->request_stop(); }
  bool Cancelled() const { return source_->stop_requested(); }
  std::stop_token Token() const { return source_->get_token(); }

 private:
  std::shared_ptr<std::stop_source> source_ = std::make_shared<std::stop_source>();
};

// How RunViewFill ended: every tile of the area was asked for, or its token
// stopped it first.
enum class TViewFillEnd { Finished, Cancelled };

// What RunViewFill tells, on the thread that runs it.
struct TViewFillHooks {
  // After each report of the fill (before the first request and after every
  // tile): the picture as it stands, and where the tile just reported was
  // drawn, if it was.
  std::function<void(const TFillProgress& Progress, const TBitmap& Picture,
                     const std::optional<TRect>& Drawn)>
      OnTile;
  // Why a tile is missing, told after Context's own TileFailure.
  TTileFailureObserver OnFailure;
};

// The window's one way into the fetch stack for a fill that does not block
// it: ShowGeoRect of Area into Bitmap, with the tiles of Context's stack (the
// window's own, or a test's), else with the run's stack. Once Cancel is set
// the fill asks for no further tile, cuts its pause short and returns
// Cancelled; a request already waiting on the network gives up soon after.
// The hooks hear nothing after the first report that saw the cancel. Raises
// what the fill raises (a key-form tile that does not decode, say).
TViewFillEnd RunViewFill(TBitmap& Bitmap, const TGeoRect& Area, const TFillContext& Context,
                         const TViewFillHooks& Hooks, const TCancelToken& Cancel);

// Makes To a pixel copy of From, size included.
void CopyPicture(const TBitmap& From, TBitmap& To);

}  // namespace satview
