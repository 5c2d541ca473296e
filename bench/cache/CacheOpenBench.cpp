// Times what a window move that only hits the cache pays for the cache: opening
// a big MBTiles file (1 GB by default) and reading one tile from it. Builds the
// file first when it is missing or smaller than asked (that takes a while and
// is not timed), then opens it afresh several times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cache/TileCache.h"

using namespace satview;

namespace {

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

constexpr int kDepth = 14;
// Must stay a multiple of 4, as the build loop writes the buffer four bytes at a time.
constexpr size_t kTileBytes = 128 * 1024;
const char kSource[] = "http://cache-bench.invalid/tiles/{z}/{x}/{y}.jpg";

// Lays the tiles out in rows of 4096: n = 5000 gives 904 and 1. Depth 14 is 16384 tiles wide, so a
// row fits.
TTileId Nth(int n) { return TTileId::AtDepth(kDepth, n % 4096, n / 4096); }

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "satview-cache-bench";
  uint64_t sizeMb = 1024;
  int runs = 9;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else if (std::strcmp(argv[i], "--size-mb") == 0 && i + 1 < argc) {
      sizeMb = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--folder DIR] [--size-mb MB] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  // Text that is not a number parses as 0 and is turned away here too.
  if (sizeMb < 1 || runs < 1 || runs > 1000) {
    std::fprintf(stderr, "cache bench: --size-mb must be at least 1 and --runs 1..1000\n");
    return 2;
  }
  try {
    const uint64_t bound = (sizeMb + 64) << 20;  // room above the tiles: nothing is evicted
    const std::filesystem::path file = folder / TTileCache::CacheFileName(kSource);
    // 1024 MB makes 8192 tiles. The smallest size allowed, 1 MB, still makes 8, so the modulo in
    // the timed loop never divides by zero.
    const int tiles = static_cast<int>((sizeMb << 20) / kTileBytes);
    std::error_code error;
    const uint64_t have = std::filesystem::file_size(file, error);
    // error is tested first because file_size returns the largest possible value for a missing
    // file, which would pass as big enough.
    if (error || have < (sizeMb << 20)) {
      std::printf("building %s: %d tiles of %zu KB...\n", file.c_str(), tiles, kTileBytes / 1024);
      std::fflush(stdout);
      const auto start = TClock::now();
      // Lives only in this block, so the cache object used for building is gone before the first
      // timed opening.
      TTileCache cache(folder, kSource, bound);
      // The fixed seed gives the same bytes on every build.
      std::mt19937 random(1);
      std::string bytes(kTileBytes, '\0');
      TFreshness freshness;
      freshness.FetchedAt =
          std::chrono::time_point_cast<TCacheTime::duration>(std::chrono::system_clock::now());
      freshness.MaxAge = 365 * 86400;
      for (int n = 0; n < tiles; ++n) {
        // Incompressible, as JPEG is.
        for (size_t i = 0; i < bytes.size(); i += 4) {
          const uint32_t r = random();
          std::memcpy(&bytes[i], &r, 4);
        }
        cache.Put(Nth(n), bytes, freshness);
      }
      std::printf("built in %.1f s\n", MsSince(start) / 1000);
    }
    std::printf("%s: %.0f MB\n", file.c_str(), std::filesystem::file_size(file) / 1048576.0);

    std::vector<double> open_ms, get_ms, total_ms;
    for (int run = 0; run < runs; ++run) {
      const auto start = TClock::now();
      // A new object for each run. It is destroyed after the times are taken, so closing is not
      // part of them.
      TTileCache cache(folder, kSource, bound);
      const double opened = MsSince(start);
      const auto get_start = TClock::now();
      // The stride spreads the reads over the file: runs 0, 1 and 2 read tiles 0, 977 and 1954.
      // The limit of 1000 runs keeps the product within an int.
      const auto tile = cache.Get(Nth((run * 977) % tiles));
      const double got = MsSince(get_start);
      if (!tile || tile->Bytes.size() != kTileBytes) throw std::runtime_error("a cached tile is missing");
      open_ms.push_back(opened);
      get_ms.push_back(got);
      total_ms.push_back(MsSince(start));
    }
    // Takes a copy, so sorting leaves the caller's list alone. An even count gives the upper of
    // the two middle values: v[5] of 10.
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf("open %.2f ms, one cached tile %.2f ms, together %.2f ms (median of %d; worst %.2f ms)\n",
                median(open_ms), median(get_ms), median(total_ms), runs,
                *std::max_element(total_ms.begin(), total_ms.end()));
    // The goal is only reported: a miss still exits with 0.
    std::printf("goal: a window move that only hits the cache under 50 ms: %s\n",
                median(total_ms) < 50 ? "met" : "NOT met");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cache bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
