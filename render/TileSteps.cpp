#include "render/TileSteps.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "base/Errors.h"
#include "base/Text.h"
#include "fetch/stack/TileStack.h"
#include "platform/PngImage.h"
#include "platform/Sleep.h"
#include "platform/TileImage.h"

namespace satview {

namespace {

// Why an answer that arrived draws nothing: it names the party that sent it
// and what it said the body was.
TTileFailure NotAnImage(const TTileAnswer& answer) {
  constexpr size_t kMaxType = 100;
  const std::string origin = answer.Origin.empty() ? "the tile server" : answer.Origin;
  const std::string type = answer.MediaType.empty()
                               ? "no Content-Type"
                               : "Content-Type " + QuoteForMessage(answer.MediaType.substr(0, kMaxType));
  return TTileFailure{origin + " answered " + std::to_string(answer.Status) +
                          " with a body that is not a tile image (" + type + ")",
                      answer.Status, TFailureParty::Server};
}

// Why a tile read on this machine draws nothing, in the words of files: the
// file, the tile's place, and what the decoder found.
TTileFailure NotALocalTile(const TTileId& tile, const TTileAnswer& answer, const std::exception_ptr& failed) {
  const std::string where = "the tile in " +
                            (answer.Origin.empty() ? std::string("the tile file") : answer.Origin) +
                            " (zoom " + std::to_string(tile.Depth()) + ", column " + std::to_string(tile.X) +
                            ", row " + std::to_string(tile.Y) + ")";
  const std::optional<TTileBodyFormat> format = SniffTileBody(answer.Body);
  const std::optional<TPictureSides> sides = SidesOfTileBody(answer.Body);
  if (format && sides && TooLargeForATile(*format, *sides))
    return TTileFailure{where + " is " + std::to_string(sides->Width) + " \u00d7 " +
                            std::to_string(sides->Height) + " pixels, more than the " +
                            std::to_string(kMaxPngSide) + " a tile may have",
                        -1, TFailureParty::Local};
  std::string reason;
  try {
    if (failed) std::rethrow_exception(failed);
  } catch (const std::exception& error) {
    reason = std::string(" (") + error.what() + ")";
  }
  return TTileFailure{where + " is not a JPEG or PNG tile" + reason, -1, TFailureParty::Local};
}

// Why a tile of another size than the source declares draws nothing: a
// crop or a stretch of it would put its pixels where they do not belong.
std::optional<TTileFailure> WrongSize(const TTileSourceInfo& source, TGraphic& picture) {
  if (!source.TileSizeDeclared) return std::nullopt;
  if (picture.Width() == source.TileSize && picture.Height() == source.TileSize) return std::nullopt;
  return TTileFailure{"tile is " + std::to_string(picture.Width()) + " \u00d7 " +
                          std::to_string(picture.Height()) + ", the source declares " +
                          std::to_string(source.TileSize),
                      -1, source.IsLocal() ? TFailureParty::Local : TFailureParty::Server};
}

}  // namespace

TTileSteps::TTileSteps(const TFillContext& context, TTileStack& stack)
    : context_(context), stack_(stack), decoder_(stack.Accept()) {}

void TTileSteps::Tell(const TTileId& tile, const TTileAnswer& answer) const {
  // A tile missing from the cache offline is counted by the stack instead.
  if (answer.Failure && answer.Failure->Party != TFailureParty::NotInCache && context_.TileFailure)
    context_.TileFailure(tile, *answer.Failure);
}

bool TTileSteps::Take(const TTileId& tile, const std::function<void(TGraphic&)>& draw,
                      const std::function<void(bool)>& then, const std::optional<TRect>& where) {
  const TTileRequest request{tile, {}, context_.Stop};
  // The answer is at hand from when its last byte came, or from when it was
  // asked for if a layer had it already.
  const auto atHand = [this](TClock::time_point asked, const TTileAnswer& answer) {
    const TClock::time_point now = Now();
    return answer.Received > asked ? std::min(answer.Received, now) : now;
  };
  TClock::time_point asked = Now();
  TTileAnswer answer = stack_.Source().Fetch(request);
  TClock::time_point arrived = atHand(asked, answer);
  Tell(tile, answer);
  bool drawn = false;
  bool offered = false;
  // Why a tile that arrived is not drawn: it is no image, or not of the
  // source's size.
  std::optional<TTileFailure> refused;
  while (answer.Arrived) {
    std::exception_ptr failed;
    try {
      TGraphic& picture = answer.Picture ? *answer.Picture : decoder_.Load(answer.Body);
      if ((refused = WrongSize(stack_.Info(), picture))) {
        if (context_.TileFailure) context_.TileFailure(tile, *refused);
        break;
      }
      draw(picture);
      drawn = true;
      break;
    } catch (const EJPEG&) {
      failed = std::current_exception();
    } catch (const EPNG&) {
      failed = std::current_exception();
    }
    if (!offered) {
      offered = true;
      asked = Now();
      if (std::optional<TTileAnswer> again = stack_.Source().Reject(request, answer.Body)) {
        answer = std::move(*again);
        arrived = atHand(asked, answer);
        Tell(tile, answer);
        continue;
      }
    }
    if (stack_.Accept() == TMediaAccept::JpegOnly) std::rethrow_exception(failed);
    refused = stack_.Local() ? NotALocalTile(tile, answer, failed) : NotAnImage(answer);
    if (context_.TileFailure) context_.TileFailure(tile, *refused);
    break;
  }
  const auto follow = [&] {
    if (context_.TileDone) {
      TTileEvent event;
      event.Tile = tile;
      event.Drawn = drawn;
      if (drawn && where) event.Where = *where;
      if (answer.Arrived)
        event.Origin = answer.FromCache ? TTileOrigin::Cache
                       : stack_.Local() ? TTileOrigin::Local
                                        : TTileOrigin::Service;
      if (!drawn) event.Failure = refused ? refused : answer.Failure;
      context_.TileDone(event);
    }
    if (then) then(drawn);
  };
  if (answer.Arrived && !answer.FromCache) {
    Pause(arrived, follow);
  } else {
    follow();
  }
  return drawn;
}

void TTileSteps::Pause(TClock::time_point arrived, const std::function<void()>& first) const {
  const unsigned ms = stack_.PauseMs();
  const TClock::time_point until = arrived + std::chrono::milliseconds(ms);
  if (ms > 0 && next_) stack_.Source().Expect(*next_, until);
  first();
  if (context_.Pause) {
    context_.Pause(ms);
    return;
  }
  if (ms == 0) return;
  if (!context_.WhilePausing) {
    WaitUntil(until);
    return;
  }
  // The wait is for the service's sake: the time is ours to use. A step is
  // begun only when one as long as the last still ends in time.
  TClock::duration step{};
  for (TClock::time_point start = Now(); start + step < until; start = Now()) {
    if (!context_.WhilePausing()) break;
    step = Now() - start;
  }
  WaitUntil(until);
}

TTileSteps::TClock::time_point TTileSteps::Now() const {
  return context_.PauseClock.Now ? context_.PauseClock.Now() : TClock::now();
}

void TTileSteps::WaitUntil(TClock::time_point until) const {
  if (context_.PauseClock.WaitUntil) {
    context_.PauseClock.WaitUntil(until);
  } else {
    SleepUntil(until);
  }
}

}  // namespace satview
