#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "fetch/TileDecoder.h"
#include "render/TilePainter.h"

namespace satview {

class TGraphic;
class TTileStack;

// What every tile a fill requests goes through, whatever the shape of the
// fill: the request, the reason when it brings no tile, decoding, and the
// pause after it.
//
// A body that does not decode is first offered back to the stack (Reject):
// a cached copy is dropped there and the stack answers again, once. What
// still does not decode ends the fill with the decoder's error when the
// stack's service is the key form's (JPEG only, as specified); a template's
// service may send anything, so there it is a missing tile with its reason
// and the fill goes on.
//
// The pause spares the service: it follows every tile that arrived from it,
// and none that the stack answered from its own store.
class TTileSteps {
 public:
  TTileSteps(const TFillContext& Context, TTileStack& Stack);

  bool Cancelled() const { return context_.Stop.stop_requested(); }

  // Requests Tile; when a picture arrives, hands it to Draw (which draws
  // what of it is needed; the pixels are decoded there) and returns true.
  // Then, whatever came, runs Then (told whether Draw ran) once before the
  // pause is waited out: what follows a tile need not wait for it. Raises
  // what decoding raises in the key form (Then does not run), and what the
  // stack raises.
  //
  // The pause is counted from the answer's arrival, so the time spent
  // decoding and drawing it is part of the pause rather than added to it:
  // the service still sees the pause between one answer and the next request.
  //
  // Where, if the caller knows it, is where the tile goes in the picture:
  // it is told with the tile's event (TFillContext::TileDone).
  bool Take(const TTileId& Tile, const std::function<void(TGraphic& Picture)>& Draw,
            const std::function<void(bool Drawn)>& Then = {},
            const std::optional<TRect>& Where = std::nullopt);

  // The tile the fill asks for after the next Take, if it knows it: the
  // stack is told of it during that Take's pause (TTileSource::Expect).
  void ExpectNext(const std::optional<TTileId>& Next) { next_ = Next; }

 private:
  void Tell(const TTileId& tile, const TTileAnswer& answer) const;
  using TClock = std::chrono::steady_clock;
  void Pause(TClock::time_point arrived, const std::function<void()>& first) const;
  TClock::time_point Now() const;
  void WaitUntil(TClock::time_point until) const;

  const TFillContext& context_;
  TTileStack& stack_;
  TTileDecoder decoder_;
  std::optional<TTileId> next_;
};

}  // namespace satview
