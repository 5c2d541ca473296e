// Times the fill of each preset against the local tile server through an
// authenticating tinyproxy, and compares it with the floor set by the 20 ms
// pause after every tile that arrives.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "UnitGMaps/Presets.h"
#include "UnitGMaps/TileDownload.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "settings/Settings.h"
#include "tests/support/Processes.h"

using namespace satview;

namespace {

constexpr int kPaintBoxWidth = 521;
constexpr int kPaintBoxHeight = 473;
constexpr double kPauseMs = 20;

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// CPU time of this process so far (every thread, user and system): what the
// fill itself costs, apart from waiting, which a busy machine stretches.
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Run {
  double ms = 0;
  int requested = 0;
  int drawn = 0;
  double fetchMs = 0;  // in the run's stack: the exchange
  double cpuMs = 0;    // CPU time of the whole fill
};

// The run's stack with the time spent in it counted.
class TTimedSource : public satview::TTileSource {
 public:
  TTimedSource(satview::TTileSource& inner, double& ms) : inner_(inner), ms_(ms) {}
  void Prepare(const std::vector<TTileId>& tiles, std::stop_token stop) override {
    inner_.Prepare(tiles, stop);
  }
  void Expect(const TTileId& next, TClock::time_point by) override { inner_.Expect(next, by); }
  satview::TTileAnswer Fetch(const satview::TTileRequest& request) override {
    const auto start = TClock::now();
    satview::TTileAnswer answer = inner_.Fetch(request);
    ms_ += MsSince(start);
    return answer;
  }

 private:
  satview::TTileSource& inner_;
  double& ms_;
};

// The fill with the default stack's own parts, the run's stack timed where
// it is called, and the real pause that a render waits out.
Run FillOnce(const TGeoRect& area) {
  TBitmap picture;
  picture.SetWidth(kPaintBoxWidth);
  picture.SetHeight(kPaintBoxHeight);
  Run run;
  TFillProgress last;
  const std::shared_ptr<satview::TTileStack> runStack = satview::RunStack();
  TTimedSource timed(runStack->Source(), run.fetchMs);
  satview::TTileStack stack(timed, runStack->Accept(), runStack->PauseMs());
  TFillContext context;
  context.Stack = &stack;
  context.Observer = [&](const TFillProgress& p) { last = p; };
  const double cpuStart = CpuMs();
  const auto start = TClock::now();
  ShowGeoRect(picture, area, context);
  run.ms = MsSince(start);
  run.cpuMs = CpuMs() - cpuStart;
  run.requested = last.Requested;
  run.drawn = last.Drawn;
  return run;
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
  // As satview and satview-render set the allocator up at their start.
  ReturnLargeBuffersToTheSystem();

  try {
    satview::test::TileServerProcess server(SATVIEW_TILESERVER);
    satview::test::TinyproxyProcess proxy;
    satview::InstallRun(proxy.SettingsFor(server.HostPort()));

    std::printf("fill of each preset into %dx%d, %d runs each, tile server and tinyproxy on loopback\n",
                kPaintBoxWidth, kPaintBoxHeight, runs);
    std::printf("(one warm-up fill per preset first, so the server's tiles are cached)\n\n");
    std::printf("%-24s %6s %10s %9s %6s %9s %11s %9s\n", "preset", "tiles", "median ms", "floor ms", "ratio",
                "over/tile", "fetch/tile", "cpu/tile");
    bool allArrived = true;
    double worstOverhead = 0;
    for (const TPreset& preset : kPresets) {
      FillOnce(preset.Area);
      std::vector<double> times, fetches, cpus;
      Run last;
      for (int i = 0; i < runs; ++i) {
        last = FillOnce(preset.Area);
        times.push_back(last.ms);
        fetches.push_back(last.fetchMs / last.requested);
        cpus.push_back(last.cpuMs / last.requested);
        allArrived = allArrived && last.drawn == last.requested;
      }
      const double median = Median(times);
      const double floor = last.drawn * kPauseMs;
      const double overhead = (median - floor) / last.requested;
      worstOverhead = std::max(worstOverhead, overhead);
      std::printf("%-24s %6d %10.1f %9.1f %6.3f %6.2f ms %8.2f ms %6.2f ms\n", preset.Caption, last.requested,
                  median, floor, floor > 0 ? median / floor : 0.0, overhead, Median(fetches), Median(cpus));
    }
    std::printf("\nworst overhead %.2f ms per tile; goal under 1 ms: %s\n", worstOverhead,
                worstOverhead < 1 ? "met" : "NOT met");
    if (!allArrived) std::printf("warning: some tiles did not arrive\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fill bench: %s\n", e.what());
    return 1;
  }
}
