#include "UnitGMaps/ParallelSource.h"

#include <algorithm>
#include <utility>

namespace satview {

namespace {

// Answers fetched but not yet drawn, per connection: enough to keep every
// connection busy while the filling thread decodes, small enough that a
// large export holds a few megabytes of bodies, not all of them.
constexpr size_t kAheadPerConnection = 4;

// And at most this many bytes of them: answers as large as the body limit
// allows would otherwise make the window hold hundreds of megabytes. The
// next tile to draw is always fetched, whatever waits.
constexpr size_t kAheadBytes = 32u << 20;

}  // namespace

TParallelSource::TParallelSource(TTileFetch fetch, int connections)
    : fetch_(std::move(fetch)),
      connections_(static_cast<size_t>(std::max(connections, 1))),
      window_(connections_ * kAheadPerConnection) {}

TParallelSource::~TParallelSource() { Stop(); }

void TParallelSource::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void TParallelSource::Prepare(const std::vector<TTileId>& tiles) {
  Stop();
  {
    std::lock_guard lock(mutex_);
    tiles_ = tiles;
    slots_.assign(tiles_.size(), TSlot{});
    next_ = 0;
    consumed_ = 0;
    waiting_bytes_ = 0;
    stop_ = false;
  }
  const size_t count = std::min(connections_, tiles.size());
  workers_.reserve(count);
  for (size_t i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
}

void TParallelSource::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return stop_ || next_ >= tiles_.size() ||
             (next_ < consumed_ + window_ && (next_ == consumed_ || waiting_bytes_ <= kAheadBytes));
    });
    if (stop_ || next_ >= tiles_.size()) return;
    const size_t index = next_++;
    const TTileId tile = tiles_[index];
    lock.unlock();
    TTileAnswer answer;
    std::exception_ptr error;
    try {
      answer = fetch_(tile);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    waiting_bytes_ += answer.Body.size();
    slots_[index].Answer = std::move(answer);
    slots_[index].Error = std::move(error);
    slots_[index].Done = true;
    changed_.notify_all();
  }
}

TTileAnswer TParallelSource::Take(const TTileId& tile) {
  TSlot slot;
  {
    std::unique_lock lock(mutex_);
    if (consumed_ >= tiles_.size() || !(tiles_[consumed_] == tile)) {
      lock.unlock();
      slot.Answer = fetch_(tile);
    } else {
      const size_t index = consumed_;
      changed_.wait(lock, [&] { return slots_[index].Done; });
      slot = std::move(slots_[index]);
      slots_[index] = TSlot{};
      waiting_bytes_ -= slot.Answer.Body.size();
      ++consumed_;
      changed_.notify_all();
    }
  }
  if (slot.Error) std::rethrow_exception(slot.Error);
  return std::move(slot.Answer);
}

bool TParallelSource::Load(TJPEGImage& image, const TTileId& tile) {
  const TTileAnswer answer = Take(tile);
  if (!answer.Arrived) return false;
  LoadTileBody(image, answer.Body);
  return true;
}

bool TParallelSource::Load(TTileImage& image, const TTileId& tile) {
  const TTileAnswer answer = Take(tile);
  if (!answer.Arrived) return false;
  LoadTileBody(image, answer.Body);
  return true;
}

TTilePrepare TParallelSource::PrepareHook() {
  return [this](const std::vector<TTileId>& tiles) { Prepare(tiles); };
}

TTileSource TParallelSource::SourceHook() {
  return [this](TJPEGImage& image, const TTileId& tile) { return Load(image, tile); };
}

TTileImageSource TParallelSource::ImageSourceHook() {
  return [this](TTileImage& image, const TTileId& tile) { return Load(image, tile); };
}

}  // namespace satview
