// tile_cache_writer FOLDER SOURCE FIRST COUNT: stores the test tiles FIRST ..
// FIRST+COUNT-1 into the source's cache in FOLDER, one transaction each, as a
// fill does. Exits 0 when all were stored.
#include <cstdio>
#include <exception>
#include <string>

#include "cache/TileCache.h"
#include "tests/cache/CacheTestTiles.h"

using namespace satview;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tile_cache_writer FOLDER SOURCE FIRST COUNT\n");
    return 2;
  }
  try {
    const int first = std::stoi(argv[3]);
    const int count = std::stoi(argv[4]);
    TTileCache cache(argv[1], argv[2], uint64_t{1} << 30);
    TFreshness freshness;
    freshness.FetchedAt =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    freshness.MaxAge = 3600;
    for (int i = first; i < first + count; ++i) {
      cache.Put(satview::test::CacheTestTileId(i), satview::test::CacheTestTile(i), freshness);
      // Reading back between writes keeps the other process's writer and
      // this reader overlapping, as two fills do.
      if (!cache.Get(satview::test::CacheTestTileId(i))) {
        std::fprintf(stderr, "tile %d missing right after it was stored\n", i);
        return 1;
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tile_cache_writer: %s\n", e.what());
    return 1;
  }
}
