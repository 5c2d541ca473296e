#include "fetch/Prefetcher.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "fetch/TileDecoder.h"
#include "platform/Graphics.h"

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

// What an answer holds while it waits: its body, and when it comes decoded
// its picture's pixels (32 bits each) and the copy of the body a JPEG
// picture keeps (counted for a PNG too: a bound, not an account).
size_t HeldBytes(const TTileAnswer& answer) {
  size_t bytes = answer.Body.size();
  if (answer.Picture) {
    const int64_t pixels =
        int64_t{std::max(answer.Picture->Width(), 0)} * std::max(answer.Picture->Height(), 0);
    bytes += static_cast<size_t>(pixels) * sizeof(uint32_t) + answer.Body.size();
  }
  return bytes;
}

}  // namespace

TPrefetcher::TPrefetcher(TTileSource& inner, int connections, std::optional<TMediaAccept> decode)
    : inner_(inner),
      connections_(static_cast<size_t>(std::max(connections, 1))),
      window_(connections_ * kAheadPerConnection),
      decode_(decode) {}

TPrefetcher::~TPrefetcher() {
  std::lock_guard preparing(prepare_mutex_);
  Stop();
}

void TPrefetcher::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  ready_.notify_all();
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

bool TPrefetcher::MayTakeNext() const {
  return next_ < consumed_ + window_ && (next_ == consumed_ || waiting_bytes_ <= kAheadBytes);
}

void TPrefetcher::Work() {
  std::unique_lock lock(mutex_);
  const std::stop_token stop = fill_stop_;
  for (;;) {
    work_.wait(lock, stop, [this] { return stop_ || next_ >= tiles_.size() || MayTakeNext(); });
    if (stop_ || stop.stop_requested() || next_ >= tiles_.size()) return;
    const size_t index = next_++;
    TTileRequest request{tiles_[index], {}, stop};
    const bool last = next_ == tiles_.size();
    lock.unlock();
    // The other workers have nothing left to take: they end.
    if (last) work_.notify_all();
    TTileAnswer answer;
    std::exception_ptr error;
    try {
      answer = inner_.Fetch(request);
    } catch (...) {
      error = std::current_exception();
    }
    // Decoded here, beside the other connections, rather than on the
    // filling thread, which would decode one tile after the other.
    if (decode_ && !error && answer.Arrived && !answer.Picture)
      answer.Picture = DecodeTilePicture(*decode_, answer.Body);
    const size_t bytes = HeldBytes(answer);
    lock.lock();
    // A slot the filling thread gave up waiting for (a cancel) is never
    // taken, so its bytes are not counted as waiting.
    if (index >= consumed_) {
      waiting_bytes_ += bytes;
      slots_[index].Bytes = bytes;
    }
    slots_[index].Answer = std::move(answer);
    slots_[index].Error = std::move(error);
    slots_[index].Done = true;
    // Only a caller waiting for this very answer can go on; what a worker
    // adds never lets another worker take a tile.
    if (std::find(awaited_.begin(), awaited_.end(), index) != awaited_.end()) ready_.notify_all();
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
    if (!slots_[index].Done) {
      awaited_.push_back(index);
      ready_.wait(lock, request.Stop, [&] { return slots_[index].Done; });
      awaited_.erase(std::find(awaited_.begin(), awaited_.end(), index));
    }
    if (!slots_[index].Done) {
      if (next_ <= index) next_ = index + 1;
      ++consumed_;
      lock.unlock();
      work_.notify_all();
      return inner_.Fetch(request);
    }
    slot = std::move(slots_[index]);
    slots_[index] = TSlot{};
    const bool wasOverBytes = waiting_bytes_ > kAheadBytes;
    waiting_bytes_ -= slot.Bytes;
    ++consumed_;
    // One more slot in the window lets one worker take a tile; bytes falling
    // back under their bound may let every waiting worker take one.
    if (wasOverBytes && waiting_bytes_ <= kAheadBytes) {
      work_.notify_all();
    } else if (MayTakeNext()) {
      work_.notify_one();
    }
  }
  if (slot.Error) std::rethrow_exception(slot.Error);
  return std::move(slot.Answer);
}

std::optional<TTileAnswer> TPrefetcher::Reject(const TTileRequest& request, const std::string& body) {
  return inner_.Reject(request, body);
}

}  // namespace satview
