#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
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
// answers, of at most a few tens of megabytes together, wait to be taken. A new Prepare, a cancelled fill or destroying the
// prefetcher stops the workers and joins them; requests already running end
// within their time limits, or soon after a cancel. A fill abandoned for a
// newer one may still ask while the newer one runs: what it asks outside the
// newer order is fetched on its own thread.
class TPrefetcher : public TTileSource {
 public:
  TPrefetcher(TTileSource& Inner, int Connections);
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
  };

  void Work();
  void Stop();

  TTileSource& inner_;
  size_t connections_;
  size_t window_;

  std::mutex prepare_mutex_;  // one Prepare, or the destructor, at a time
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<TTileId> tiles_;
  std::vector<TSlot> slots_;
  std::stop_token fill_stop_;
  size_t next_ = 0;      // the next tile a worker takes
  size_t consumed_ = 0;  // tiles handed to the caller
  size_t waiting_bytes_ = 0;  // the bodies of answers fetched and not yet taken
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace satview
