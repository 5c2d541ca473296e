#include "fetch/Prefetcher.h"

#include <algorithm>
#include <utility>

namespace satview {

namespace {

// Answers fetched but not yet taken, per connection: enough to keep every
// connection busy while the filling thread decodes, small enough that a
// large export holds a few megabytes of bodies, not all of them.
constexpr size_t kAheadPerConnection = 4;

// And at most this many bytes of them: answers as large as the body limit
// allows would otherwise make the window hold hundreds of megabytes. The
// next tile to take is always fetched, whatever waits.
constexpr size_t kAheadBytes = 32u << 20;

}  // namespace

TPrefetcher::TPrefetcher(TTileSource& inner, int connections)
    : inner_(inner),
      connections_(static_cast<size_t>(std::max(connections, 1))),
      window_(connections_ * kAheadPerConnection) {}

TPrefetcher::~TPrefetcher() {
  std::lock_guard preparing(prepare_mutex_);
  Stop();
}

void TPrefetcher::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void TPrefetcher::Prepare(const std::vector<TTileId>& tiles, std::stop_token stop) {
  std::lock_guard preparing(prepare_mutex_);
  Stop();
  inner_.Prepare(tiles, stop);
  {
    std::lock_guard lock(mutex_);
    tiles_ = tiles;
    slots_.assign(tiles_.size(), TSlot{});
    fill_stop_ = std::move(stop);
    next_ = 0;
    consumed_ = 0;
    waiting_bytes_ = 0;
    stop_ = false;
  }
  const size_t count = std::min(connections_, tiles.size());
  workers_.reserve(count);
  for (size_t i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
}

void TPrefetcher::Work() {
  std::unique_lock lock(mutex_);
  const std::stop_token stop = fill_stop_;
  for (;;) {
    changed_.wait(lock, stop, [this] {
      return stop_ || next_ >= tiles_.size() ||
             (next_ < consumed_ + window_ && (next_ == consumed_ || waiting_bytes_ <= kAheadBytes));
    });
    if (stop_ || stop.stop_requested() || next_ >= tiles_.size()) return;
    const size_t index = next_++;
    TTileRequest request{tiles_[index], {}, stop};
    lock.unlock();
    TTileAnswer answer;
    std::exception_ptr error;
    try {
      answer = inner_.Fetch(request);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // A slot the filling thread gave up waiting for (a cancel) is never
    // taken, so its bytes are not counted as waiting.
    if (index >= consumed_) waiting_bytes_ += answer.Body.size();
    slots_[index].Answer = std::move(answer);
    slots_[index].Error = std::move(error);
    slots_[index].Done = true;
    changed_.notify_all();
  }
}

TTileAnswer TPrefetcher::Fetch(const TTileRequest& request) {
  TSlot slot;
  {
    std::unique_lock lock(mutex_);
    if (consumed_ >= tiles_.size() || !(tiles_[consumed_] == request.Tile) || !request.Validators.empty()) {
      lock.unlock();
      return inner_.Fetch(request);
    }
    const size_t index = consumed_;
    // A cancelled fill's workers stop taking tiles: a slot they never took
    // is fetched here, where the cancel reaches the request.
    changed_.wait(lock, request.Stop, [&] { return slots_[index].Done; });
    if (!slots_[index].Done) {
      if (next_ <= index) next_ = index + 1;
      ++consumed_;
      changed_.notify_all();
      lock.unlock();
      return inner_.Fetch(request);
    }
    slot = std::move(slots_[index]);
    slots_[index] = TSlot{};
    waiting_bytes_ -= slot.Answer.Body.size();
    ++consumed_;
    changed_.notify_all();
  }
  if (slot.Error) std::rethrow_exception(slot.Error);
  return std::move(slot.Answer);
}

std::optional<TTileAnswer> TPrefetcher::Reject(const TTileRequest& request, const std::string& body) {
  return inner_.Reject(request, body);
}

}  // namespace satview
