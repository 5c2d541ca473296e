/*
 * Supplies painter tests with tiles of known content, either from a loopback HTTP peer or straight
 * from memory, and with pauses that take no real time. Both sources put a key through a caller's
 * function and treat an empty result as a missing tile. Each logs the key before producing its
 * answer, so missing tiles show up in Keys() too.
 */
#include "tests/render/TestTiles.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"
#include "settings/Settings.h"
#include "tests/support/TestJpeg.h"
#include "tiles/TileAddress.h"

using namespace satview;

namespace satview::test {

std::string EncodeTile(const std::function<uint32_t(int, int)>& pixel) {
  return EncodeTestJpeg(256, 256, pixel);
}

std::string SolidTile(uint32_t rgb) {
  return EncodeTile([rgb](int, int) { return rgb; });
}

std::string Answer200(const std::string& body, const std::string& type) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string Answer404() { return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"; }

// Expects the key after another parameter, since it looks for "&t=", and reads up to the next
// space or line end: "GET /x?v=1&t=tqs HTTP/1.1" gives "tqs". A parameter following the key would
// be taken as part of it.
std::string RequestedKey(const std::string& request) {
  const size_t at = request.find("&t=");
  if (at == std::string::npos) return "";
  const size_t end = request.find_first_of(" \r\n", at);
  return request.substr(at + 3, end - at - 3);
}

// The responder captures this and uses the mutex, the key list and body_, so peer_ must stay the
// last member: it is then built after them and destroyed before them.
ScriptedTileSource::ScriptedTileSource(Body body)
    : body_(std::move(body)), peer_(ScriptedPeer::Responder([this](const std::string& request) {
        const std::string key = RequestedKey(request);
        {
          std::lock_guard lock(mutex_);
          keys_.push_back(key);
        }
        // Runs outside the lock, so that a body function may call Keys() without deadlocking on
        // the non-recursive mutex.
        const std::string body = body_(key);
        ScriptedAnswer answer;
        answer.bytes = body.empty() ? Answer404() : Answer200(body);
        return answer;
      })) {
  TSettings settings;
  settings.TileServerHost = peer_.HostPort();
  satview::InstallRun(settings);
}

ScriptedTileSource::~ScriptedTileSource() = default;

std::vector<std::string> ScriptedTileSource::Keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

MemoryTileSource::MemoryTileSource(Body body) : body_(std::move(body)) {}

MemoryTileSource::MemoryTileSource(std::map<std::string, std::string> bodies)
    : body_([bodies = std::move(bodies)](const std::string& key) {
        const auto it = bodies.find(key);
        return it == bodies.end() ? std::string() : it->second;
      }) {}

void MemoryTileSource::Prepare(const std::vector<TTileId>& tiles, std::stop_token) {
  std::lock_guard lock(mutex_);
  prepared_ = tiles;
  // Stays 0 when Prepare comes before the first Fetch; a later Prepare overwrites both records.
  keys_before_prepare_ = keys_.size();
}

satview::TTileAnswer MemoryTileSource::Fetch(const satview::TTileRequest& request) {
  const std::string key = TileKey(request.Tile);
  {
    std::lock_guard lock(mutex_);
    keys_.push_back(key);
  }
  satview::TTileAnswer answer;
  answer.Body = body_(key);
  answer.Arrived = !answer.Body.empty();
  answer.Complete = answer.Arrived;
  answer.Status = answer.Arrived ? 200 : 404;
  if (!answer.Arrived) answer.Body.clear();
  return answer;
}

std::vector<std::string> MemoryTileSource::Keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

size_t MemoryTileSource::KeysBeforePrepare() const {
  std::lock_guard lock(mutex_);
  return keys_before_prepare_;
}

std::vector<TTileId> MemoryTileSource::Prepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

// Sizes are compared first, so the scan never reads outside b. It goes row by row, so the topmost
// difference is reported, and the leftmost within that row.
std::string Differs(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return "sizes " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) + " and " +
           std::to_string(b.Width()) + "x" + std::to_string(b.Height());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

// The returned function points back at this counter, which must outlive it.
TPause PauseCounter::Pause() {
  return [this](unsigned ms) {
    ++count_;
    last_ = ms;
  };
}

TPauseClock ManualClock::Pause() {
  TPauseClock clock;
  clock.Now = [this] { return now_; };
  // Never turns the clock back: with 30 ms already spent, waiting until 20 ms leaves it at 30.
  clock.WaitUntil = [this](Clock::time_point until) { now_ = std::max(now_, until); };
  return clock;
}

// The context borrows both arguments, so they must outlive the fill.
TFillContext MemoryFill(MemoryTileSource& tiles, PauseCounter& pauses, TFillObserver observer) {
  TFillContext context;
  context.Stack = &tiles.Stack();
  context.Pause = pauses.Pause();
  context.Observer = std::move(observer);
  return context;
}

}  // namespace satview::test
