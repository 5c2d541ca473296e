// Fills a cache file to about 1 GB with 256 x 256 JPEG tiles (once; the file
// is kept for later runs), then times what a fill does first: opening the
// cache and drawing one cached tile (reading it and decoding it), with the
// file out of the page cache and again with it in. For comparison it also
// times the whole-file check that opening used to run.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "cache/CacheFiles.h"
#include "cache/TileCache.h"
#include "platform/Graphics.h"
#include "platform/MemoryStream.h"
#include "platform/TileImage.h"
#include "tests/support/TestJpeg.h"

using namespace satview;

namespace {

const char kSource[] = "http://127.0.0.1:1/tiles/{z}/{x}/{y}.jpg";
constexpr int kZoom = 14;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Asks the kernel to drop the file's pages from memory, so that the next read
// comes from the disk as after a reboot. Clean pages only; no privilege needed.
void DropFromPageCache(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal"}) {
    const int fd = ::open((path.string() + suffix).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

TTileId TileAt(int index) {
  const int side = 1 << kZoom;
  return TTileId::AtDepth(kZoom, index % side, index / side);
}

// Noise, so that each tile is as large as busy imagery (about 40 KB).
std::string NoiseJpeg(uint32_t seed) {
  return satview::test::EncodeTestJpeg(
      256, 256,
      [seed](int x, int y) {
        uint32_t s = seed ^ static_cast<uint32_t>(x * 7919 + y * 104729);
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s & 0xFFFFFF;
      },
      85);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder = "/var/tmp/satview-cache-bench";
  uint64_t targetMb = 1024;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) {
      targetMb = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--folder DIR] [--mb SIZE]\n", argv[0]);
      return 2;
    }
  }
  try {
    const uint64_t target = targetMb << 20;
    int tiles = 0;
    {
      TTileCache cache(folder, kSource, target + (64u << 20));
      tiles = static_cast<int>(InspectCacheFile(cache.Path()).TileCount());
      if (cache.TotalBytes() < target) {
        std::printf("filling %s to %llu MB (kept for later runs)...\n", cache.Path().c_str(),
                    static_cast<unsigned long long>(targetMb));
        const auto start = std::chrono::steady_clock::now();
        // A few distinct tiles stored over and over: encoding is not what is measured.
        std::string bodies[16];
        for (int i = 0; i < 16; ++i) bodies[i] = NoiseJpeg(static_cast<uint32_t>(i) * 2654435761u);
        TFreshness freshness;
        freshness.FetchedAt =
            std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        freshness.MaxAge = 86400 * 365;
        for (uint64_t total = cache.TotalBytes(); total < target; total += bodies[tiles % 16].size(), ++tiles)
          cache.Put(TileAt(tiles), bodies[tiles % 16], freshness);
        std::printf("filled: %d tiles in %.1f s\n", tiles, Since(start) / 1000);
      }
    }
    const std::filesystem::path file = folder / TTileCache::CacheFileName(kSource);
    std::printf("file %s: %.1f MB, %d tiles\n", file.c_str(),
                static_cast<double>(std::filesystem::file_size(file)) / (1 << 20), tiles);

    for (const char* state : {"cold (file dropped from the page cache)", "warm"}) {
      if (std::strncmp(state, "cold", 4) == 0) DropFromPageCache(file);
      const auto start = std::chrono::steady_clock::now();
      TTileCache cache(folder, kSource, target + (64u << 20));
      const double opened = Since(start);
      const auto got = cache.Get(TileAt(tiles / 2));
      const double read = Since(start);
      if (!got) throw std::runtime_error("the middle tile is missing");
      TTileImage image;
      TMemoryStream stream;
      stream.Write(got->Bytes.data(), got->Bytes.size());
      stream.SetPosition(0);
      image.LoadFromStream(stream);
      TBitmap picture;
      picture.SetWidth(256);
      picture.SetHeight(256);
      picture.Canvas().Draw(0, 0, image);
      const double drawn = Since(start);
      std::printf("%s: open %.1f ms, one tile read %.1f ms, decoded and drawn %.1f ms: %.1f ms in all\n",
                  state, opened, read - opened, drawn - read, drawn);
    }
    DropFromPageCache(file);
    const auto start = std::chrono::steady_clock::now();
    const auto problems = CheckCacheFile(file);
    std::printf("for comparison, the whole-file check (cold): %.1f ms, %s\n", Since(start),
                problems.empty() ? "ok" : "damaged");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cache_bench: %s\n", e.what());
    return 1;
  }
}
