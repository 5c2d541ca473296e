#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/tileserver/ServedSource.h"

namespace satview {
class TMBTilesReader;
}

namespace tileserver {

// The tiles of an MBTiles file (SQLite; a "tiles" table or view whose rows
// are counted from the south), as stored. The file is opened read-only and
// may be written by another process at the same time. Every read is cut off
// after readBound, so that a slow "tiles" view holds a thread no longer; each
// thread reading at once has a connection of its own, so that one slow read
// never queues the others behind it. It reads through satview's own MBTiles
// reader, one per thread; satview's mbtiles:// source shares a single one
// between the tiles of a fill.
class TPooledMbtilesSource final : public TServedSource {
 public:
  static constexpr std::chrono::milliseconds kDefaultReadBound{2000};

  // Raises ESourceError naming the file when it is missing, not SQLite, has
  // no usable "tiles" table or view, or holds no tile. When the check for a
  // tile takes longer than readBound, the file is served all the same and
  // Warning() says so.
  explicit TPooledMbtilesSource(const std::string& path,
                                std::chrono::milliseconds readBound = kDefaultReadBound);
  ~TPooledMbtilesSource() override;

  // Raises ETileReadError: 503 for a read cut off by the bound, 500 for one
  // SQLite failed.
  std::optional<TSourceTile> Fetch(const satview::TTileId& tile) override;

  // Why the source was opened without its usual check; empty when it was not.
  const std::string& Warning() const { return warning_; }
  // Connections opened so far (one per thread that read at once).
  size_t ReadersOpened() const;

 private:
  std::unique_ptr<satview::TMBTilesReader> Borrow();
  void GiveBack(std::unique_ptr<satview::TMBTilesReader> reader);

  std::string path_;
  std::chrono::milliseconds readBound_;
  std::string warning_;
  mutable std::mutex poolMutex_;
  std::vector<std::unique_ptr<satview::TMBTilesReader>> idle_;
  size_t opened_ = 0;
};

}  // namespace tileserver
