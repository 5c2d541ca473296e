// Times the fill of each preset against the local tile server through an
// authenticating tinyproxy, and compares it with the floor set by the 20 ms
// pause after every tile that arrives.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "UnitGMaps/AreaFill.h"
#include "UnitGMaps/Presets.h"
#include "UnitGMaps/Settings.h"
#include "platform/Graphics.h"
#include "tests/support/Processes.h"

namespace {

constexpr int kPaintBoxWidth = 521;
constexpr int kPaintBoxHeight = 473;
constexpr double kPauseMs = 20;

struct Run {
  double ms = 0;
  int requested = 0;
  int drawn = 0;
};

Run FillOnce(const TGeoRect& area) {
  TBitmap picture;
  picture.SetWidth(kPaintBoxWidth);
  picture.SetHeight(kPaintBoxHeight);
  TFillProgress last;
  const auto start = std::chrono::steady_clock::now();
  ShowGeoRect(picture, area, [&](const TFillProgress& p) { last = p; });
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::milli>(end - start).count(), last.Requested,
          last.Drawn};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      return 2;
    }
  }
  if (runs < 1) runs = 1;

  try {
    satview::test::TileServerProcess server(SATVIEW_TILESERVER);
    satview::test::TinyproxyProcess proxy;
    InstallSettings(proxy.SettingsFor(server.HostPort()));

    std::printf("fill of each preset into %dx%d, %d runs each, tile server and tinyproxy on loopback\n",
                kPaintBoxWidth, kPaintBoxHeight, runs);
    std::printf("(one warm-up fill per preset first, so the server's tiles are cached)\n\n");
    std::printf("%-24s %6s %12s %10s %7s %14s\n", "preset", "tiles", "median ms", "floor ms",
                "ratio", "overhead/tile");
    bool allArrived = true;
    double worstOverhead = 0;
    for (const TPreset& preset : kPresets) {
      FillOnce(preset.Area);
      std::vector<double> times;
      Run last;
      for (int i = 0; i < runs; ++i) {
        last = FillOnce(preset.Area);
        times.push_back(last.ms);
        allArrived = allArrived && last.drawn == last.requested;
      }
      const double median = Median(times);
      const double floor = last.drawn * kPauseMs;
      const double overhead = (median - floor) / last.requested;
      worstOverhead = std::max(worstOverhead, overhead);
      std::printf("%-24s %6d %12.1f %10.1f %7.3f %11.2f ms\n", preset.Caption, last.requested,
                  median, floor, floor > 0 ? median / floor : 0.0, overhead);
    }
    std::printf("\nworst overhead %.2f ms per tile; goal under 2 ms: %s\n", worstOverhead,
                worstOverhead < 2 ? "met" : "NOT met");
    if (!allArrived) std::printf("warning: some tiles did not arrive\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fill bench: %s\n", e.what());
    return 1;
  }
}
