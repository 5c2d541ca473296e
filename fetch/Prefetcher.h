#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fetch/TileSource.h"

namespace satview {

// Fetches a fill's tiles ahead from the layer below on worker threads, while
// the filling thread takes the answers one by one in the announced order; so
// the picture, the tiles drawn and the first error are those of a sequential
// fill of the same answers.
//
// At most Connections requests run at once, and at most a few times that many
// answers, of at most a few tens of megabytes together, wait to be taken. A new Prepare, a cancelled fill or
// destroying the prefetcher stops the workers and joins them; requests already running end within their time
// limits, or soon after a cancel. A fill abandoned for a newer one may still ask while the newer one runs:
// what it asks outside the newer order is fetched on its own thread.
//
// Given Decode, the workers also decode every body that arrives without a
// picture, as the caller's decoder for Decode would, and hand the picture up
// with it: the filling thread then only draws. Decoded pictures count in the
// bytes that wait. A body that does not decode goes up as it came.
class TPrefetcher : public TTileSource {
 public:
  TPrefetcher(TTileSource& Inner, int Connections, std::optional<TMediaAccept> Decode = std::nullopt);
  ~TPrefetcher() override;
  TPrefetcher(const TPrefetcher&) = delete;
  TPrefetcher& operator=(const TPrefetcher&) = delete;

  // Starts fetching Tiles in this order; a fill still running is stopped first.
  void Prepare(const std::vector<TTileId>& Tiles, std::stop_token Stop) override;
  // The next announced tile's answer, waited for; a tile out of the announced
  // order is fetched here, on the calling thread. An error raised by the layer
  // below is raised here, for the tile that raised it.
  TTileAnswer Fetch(const TTileRequest& Request) override;
  // Passed on, on the calling thread.
  std::optional<TTileAnswer> Reject(const TTileRequest& Request, const std::string& Body) override;

 private:
  struct TSlot {
    bool Done = false;
    TTileAnswer Answer;
    std::exception_ptr Error;
    size_t Bytes = 0;  // what it counts in waiting_bytes_
  };

  void Work();
  void Stop();

  // Whether a worker waiting for work may take the next tile.
  bool MayTakeNext() const;

  TTileSource& inner_;
  size_t connections_;
  size_t window_;
  std::optional<TMediaAccept> decode_;

  std::mutex prepare_mutex_;  // one Prepare, or the destructor, at a time
  std::mutex mutex_;
  // Workers wait on work_ for a tile they may take; callers wait on ready_
  // for their answer. Each wakes only those who can go on.
  std::condition_variable_any work_;
  std::condition_variable_any ready_;
  std::vector<size_t> awaited_;  // the slots callers wait for, one entry per caller
  std::vector<TTileId> tiles_;
  std::vector<TSlot> slots_;
  std::stop_token fill_stop_;
  size_t next_ = 0;      // the next tile a worker takes
  size_t consumed_ = 0;  // tiles handed to the caller
  // The bodies and decoded pictures of answers fetched and not yet taken.
  size_t waiting_bytes_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace satview
