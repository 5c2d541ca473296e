#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fetch/TileSource.h"
#include "fetch/stack/TileStack.h"
#include "render/TilePainter.h"
#include "tests/support/ScriptedPeer.h"

namespace satview::test {

// A 256 x 256 JPEG whose pixel (i, j) has the colour pixel(i, j) (0xRRGGBB),
// encoded at quality 100 without chroma subsampling so that colours come back
// within a few units.
std::string EncodeTile(const std::function<uint32_t(int, int)>& pixel);
std::string SolidTile(uint32_t rgb);

// "HTTP/1.1 200 OK" with the body and its length; "HTTP/1.1 404 Not Found".
std::string Answer200(const std::string& body, const std::string& type = "image/jpeg");
std::string Answer404();

// The quadtree key a tile request asks for ("" when the request has none).
std::string RequestedKey(const std::string& request);

// A loopback tile server, installed as the settings' tile server (no proxy),
// that answers each key with what `body` returns (an empty optional body
// means 404) and records the keys in the order they were asked for.
class ScriptedTileSource {
 public:
  using Body = std::function<std::string(const std::string& key)>;  // "" = 404
  explicit ScriptedTileSource(Body body);
  ~ScriptedTileSource();
  std::vector<std::string> Keys() const;
  std::string HostPort() const { return peer_.HostPort(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> keys_;
  Body body_;
  ScriptedPeer peer_;
};

// Tiles held in memory by quadtree key, served without a socket: `body`
// answers each key (an empty body means no tile) and the keys are recorded in
// the order they were asked for, as are the tiles announced by Prepare. Keys
// come from the same function the download uses, so a tile index past the
// last one is answered as over HTTP.
class MemoryTileSource : public satview::TTileSource {
 public:
  using Body = std::function<std::string(const std::string& key)>;  // "" = no tile
  explicit MemoryTileSource(Body body);
  explicit MemoryTileSource(std::map<std::string, std::string> bodies);

  void Prepare(const std::vector<TTileId>& Tiles, std::stop_token Stop) override;
  satview::TTileAnswer Fetch(const satview::TTileRequest& Request) override;

  // A stack of this source alone, JPEG only, with the default pause.
  satview::TTileStack& Stack() { return stack_; }
  std::vector<std::string> Keys() const;
  // What the last Prepare announced, and how many tiles had been asked for
  // before it.
  std::vector<TTileId> Prepared() const;
  size_t KeysBeforePrepare() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> keys_;
  std::vector<TTileId> prepared_;
  size_t keys_before_prepare_ = 0;
  Body body_;
  satview::TTileStack stack_{*this};
};

// "" when the pictures are pixel for pixel the same, else the first
// difference ("sizes 2x3 and 3x2", "pixel 12,34").
std::string Differs(const TBitmap& A, const TBitmap& B);

// Counts the painter's pauses instead of waiting.
class PauseCounter {
 public:
  TPause Pause();
  int Count() const { return count_; }
  unsigned LastMs() const { return last_; }

 private:
  int count_ = 0;
  unsigned last_ = 0;
};

// A clock for a fill's pauses that moves only when told: waiting on it takes
// it to the time waited for at once, and work done in a pause tells it how
// long it took. Work that says it has more to do must move it, or the pause
// would never end.
class ManualClock {
 public:
  using Clock = std::chrono::steady_clock;
  TPauseClock Pause();
  Clock::time_point Now() const { return now_; }
  void Advance(Clock::duration By) { now_ += By; }

 private:
  // Far from the real clock's epoch, which stands for "not said" in answers.
  Clock::time_point now_ = Clock::time_point(std::chrono::hours(1000));
};

// A fill context over an in-memory source and a pause counter.
TFillContext MemoryFill(MemoryTileSource& tiles, PauseCounter& pauses, TFillObserver observer = {});

}  // namespace satview::test
