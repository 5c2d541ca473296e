#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "UnitGMaps/TileFetch.h"
#include "UnitGMaps/TileSource.h"

namespace satview {

// Fetches a fill's tiles ahead on worker threads while the filling thread
// draws them one by one in the painter's order. The filling thread loads each
// answer into the painter's image itself, when the painter asks for that
// tile, so the picture, the tiles drawn and the first error are those of a
// sequential fill of the same answers.
//
// At most Connections requests run at once, and at most a few times that many
// answers, of at most a few tens of megabytes together, wait to be drawn. Ending the fill early (an error) or destroying the
// source stops the workers and joins them; requests already running finish
// within their time limits.
class TParallelSource {
 public:
  TParallelSource(TTileFetch Fetch, int Connections);
  ~TParallelSource();
  TParallelSource(const TParallelSource&) = delete;
  TParallelSource& operator=(const TParallelSource&) = delete;

  // Starts fetching Tiles in this order; a fill still running is stopped first.
  void Prepare(const std::vector<TTileId>& Tiles);
  // The next tile's answer loaded into Image (false: no tile). A tile out of
  // the announced order is fetched here, on the calling thread. An error
  // raised by the fetch is raised here, for the tile that raised it.
  bool Load(TJPEGImage& Image, const TTileId& Tile);
  // The same into an image that also takes PNG (a URL template's tiles).
  bool Load(TTileImage& Image, const TTileId& Tile);

  // The hooks of a fill context; they refer to this object.
  TTilePrepare PrepareHook();
  TTileSource SourceHook();
  TTileImageSource ImageSourceHook();

 private:
  // The answer for Tile, waited for when it is the next one announced.
  TTileAnswer Take(const TTileId& Tile);

  struct TSlot {
    bool Done = false;
    TTileAnswer Answer;
    std::exception_ptr Error;
  };

  void Work();
  void Stop();

  TTileFetch fetch_;
  size_t connections_;
  size_t window_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TTileId> tiles_;
  std::vector<TSlot> slots_;
  size_t next_ = 0;      // the next tile a worker takes
  size_t consumed_ = 0;  // tiles handed to the painter
  size_t waiting_bytes_ = 0;  // the bodies of answers fetched and not yet handed
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace satview
