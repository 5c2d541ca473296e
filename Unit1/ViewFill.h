#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "UnitGMaps/TilePainter.h"
#include "UnitGMaps/TileSource.h"
#include "base/Types.h"
#include "tiles/TileGeometry.h"

namespace satview {

class TBitmap;

// Set once, from any thread, to stop a fill. Copies share the one flag.
class TCancelToken {
 public:
  void Cancel() const { flag_->store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return flag_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

// How RunViewFill ends when its token stopped it.
class EFillCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the fill was cancelled"; }
};

// What RunViewFill tells, on the thread that runs it.
struct TViewFillHooks {
  // After each report of the fill (before the first request and after every
  // tile): the picture as it stands, and where the tile just reported was
  // drawn, if it was.
  std::function<void(const TFillProgress& Progress, const TBitmap& Picture, const std::optional<TRect>& Drawn)>
      OnTile;
  // Why a tile is missing; only sources built from the settings tell.
  TTileFailureObserver OnFailure;
};

// The window's one way into the fetch stack for a fill that does not block
// it: ShowGeoRect of Area into Bitmap, with the tiles of Context when it has
// a source of its own (tests), else with the tiles the run's settings name.
// Stops at the next tile or pause once Cancel is set, raising EFillCancelled;
// a request already waiting on the network runs to its own time limit first.
void RunViewFill(TBitmap& Bitmap, const TGeoRect& Area, const TFillContext& Context, const TViewFillHooks& Hooks,
                 const TCancelToken& Cancel);

// Makes To a pixel copy of From, size included.
void CopyPicture(const TBitmap& From, TBitmap& To);

}  // namespace satview
