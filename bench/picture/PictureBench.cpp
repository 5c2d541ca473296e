// Writes a large picture band by band from synthetic rows and reports the
// time and the peak memory (VmHWM), which must not grow with the picture's
// height: only one band and the writer's own buffers are ever in memory.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>

#include "picture/GeoReference.h"
#include "picture/PictureWriter.h"
#include "platform/Graphics.h"

using namespace satview;

namespace {

// Peak resident memory of this process, in KiB, from /proc.
long PeakRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Smooth gradients with a little noise, roughly as compressible as imagery.
void FillBand(TBitmap& band, int firstRow) {
  uint32_t s = 2463534242u ^ static_cast<uint32_t>(firstRow);
  for (int y = 0; y < band.Height(); ++y) {
    uint32_t* row = band.ScanLine(y);
    const int gy = firstRow + y;
    for (int x = 0; x < band.Width(); ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      const uint32_t noise = s & 0x0F;
      const uint32_t r = ((x >> 4) + noise) & 0xFF;
      const uint32_t g = ((gy >> 4) + noise) & 0xFF;
      const uint32_t b = ((x + gy) >> 6) & 0xFF;
      row[x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int width = 20000;
  int height = 20000;
  int bandRows = 256;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--size") == 0 && hasValue &&
        std::sscanf(argv[++i], "%dx%d", &width, &height) == 2) {
    } else if (std::strcmp(argv[i], "--band") == 0 && hasValue) {
      bandRows = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--output") == 0 && hasValue) {
      output = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s --output FILE.tif|FILE.png [--size WxH] [--band ROWS]\n", argv[0]);
      return 2;
    }
  }
  if (output.empty() || width < 1 || height < 1 || bandRows < 1) {
    std::fprintf(stderr, "usage: %s --output FILE.tif|FILE.png [--size WxH] [--band ROWS]\n", argv[0]);
    return 2;
  }
  try {
    const TPictureMapping mapping = PictureMapping({-20, -15, 20, 30}, width, height);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TPictureWriter> writer =
        OpenPictureWriter(output, width, height, GeoReferenceOf(mapping));
    TBitmap band;
    band.SetWidth(width);
    for (int row = 0; row < height; row += bandRows) {
      band.SetHeight(std::min(bandRows, height - row));
      FillBand(band, row);
      writer->WriteRows(band);
    }
    writer->Finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream file(output, std::ios::binary | std::ios::ate);
    std::printf("%dx%d in bands of %d rows: %.1f s, peak RSS %.1f MiB, file %.1f MiB\n", width, height,
                bandRows, seconds, PeakRssKib() / 1024.0,
                static_cast<double>(file.tellg()) / (1024.0 * 1024.0));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picture_bench: %s\n", e.what());
    return 1;
  }
}
