#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fetch/TileSource.h"
#include "fetch/stack/TileStack.h"
#include "tests/support/TestJpeg.h"
#include "tiles/TileAddress.h"
#include "tiles/TileId.h"

namespace satview::test {

// Tiles of Size pixels a side whose colour comes from their key, with a
// gradient over their pixels, so that tiles of different views differ; the
// zooms asked are kept. A size other than 256 is declared in the stack's
// description, as a source's TileSize is. Safe from any thread.
class TKeyedTiles : public TTileSource {
 public:
  explicit TKeyedTiles(int Size = 256) : size_(Size) {
    if (Size == 256) return;
    TTileSourceInfo info;
    info.Addressing = TTileAddressing::UrlTemplate;
    info.TileSize = Size;
    info.TileSizeDeclared = true;
    stack_.SetInfo(info);
  }
  void Prepare(const std::vector<TTileId>&, std::stop_token) override {}
  TTileAnswer Fetch(const TTileRequest& request) override {
    const std::string key = TileKey(request.Tile);
    TTileAnswer answer;
    {
      std::lock_guard lock(mutex_);
      zooms_.insert(DepthOfLevel(request.Tile.Level));
      auto it = bodies_.find(key);
      if (it == bodies_.end()) {
        uint32_t h = 2166136261u;
        for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        const int step = size_ / 32;
        it = bodies_
                 .emplace(key, EncodeTestJpeg(size_, size_,
                                              [h, step](int i, int j) {
                                                return (h & 0xC0C0C0u) |
                                                       (static_cast<uint32_t>(i / step) << 16) |
                                                       static_cast<uint32_t>(j / step);
                                              }))
                 .first;
      }
      answer.Body = it->second;
    }
    answer.Arrived = true;
    answer.Complete = true;
    answer.Status = 200;
    return answer;
  }
  TTileStack& Stack() { return stack_; }
  std::set<int> Zooms() {
    std::lock_guard lock(mutex_);
    return zooms_;
  }

 private:
  int size_;
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::set<int> zooms_;
  TTileStack stack_{*this};
};

}  // namespace satview::test
