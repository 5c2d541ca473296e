// A large export against the local tile server: the time it takes, the peak
// memory of this process (VmHWM), and the tile requests the server saw next to
// the tiles of a one-piece fill. The pause after each tile is left out, as
// the time is meant to show the export's own cost.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/RenderCommand.h"
#include "app/RenderOptions.h"
#include "fetch/stack/TileStack.h"
#include "render/BandedFill.h"
#include "settings/Settings.h"
#include "tests/support/Processes.h"

using namespace satview;

namespace {

// A line of /proc/self/status, in kB; -1 when missing.
long StatusKb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The colon keeps a longer name that begins the same way from matching. strtol then skips the
  // blanks before the number and stops at the unit.
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

// Counts "GET " only at the start of a line, so the same text inside a logged line adds nothing:
// "GET /a\nGET /b" gives 2.
int CountRequests(const std::string& log) {
  int n = 0;
  for (size_t at = log.find("GET "); at != std::string::npos; at = log.find("GET ", at + 1))
    if (at == 0 || log[at - 1] == '\n') ++n;
  return n;
}

void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--size WxH] [--area W,S,E,N | --preset N] [--band-rows N] [--output FILE]\n"
               "  default: --size 20000x20000 --preset 1 --output (a temporary .tif)\n",
               program);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool hasArea = false;
  bool hasSize = false;
  bool hasOutput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(argv[0]);
      return 0;
    }
    // These are prefix tests, so "--size=800x600" counts as well as "--size". They only decide
    // which defaults to add; the arguments themselves go on unchanged to ParseRenderOptions.
    hasArea = hasArea || a.rfind("--area", 0) == 0 || a.rfind("--preset", 0) == 0;
    hasSize = hasSize || a.rfind("--size", 0) == 0;
    hasOutput = hasOutput || a.rfind("--output", 0) == 0;
    args.push_back(a);
  }
  // Declared outside the try block, so the directory object is still there when the size of the
  // exported file is read at the end.
  satview::test::TempDir dir;
  if (!hasArea) args.insert(args.end(), {"--preset", "1"});
  if (!hasSize) args.insert(args.end(), {"--size", "20000x20000"});
  if (!hasOutput) args.insert(args.end(), {"--output", (dir.Path() / "export.tif").string()});

  try {
    // Parsed before the server starts, so an option that makes it throw ends the run without
    // launching a process.
    const TRenderOptions options = ParseRenderOptions(args);
    // --log makes the server write the request lines that CountRequests looks for in its output.
    satview::test::TileServerProcess server(SATVIEW_TILESERVER, {"--log"});
    TSettings settings;
    settings.TileServerHost = server.HostPort();
    // Has to come before RenderToFile, whose arguments here do not carry the server's address.
    satview::InstallRun(settings);

    TFillContext context;
    context.Pause = [](unsigned) {};
    // VmHWM is a high-water mark and does not fall by itself. The later reading therefore includes
    // the start-up peak, and if both are equal the export never rose above it.
    const long before = StatusKb("VmHWM");
    const auto start = std::chrono::steady_clock::now();
    const TRenderResult result = RenderToFile(options, context);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKb("VmHWM");

    // The server logs a request once its answer is out: let the last lines land.
    int requests = CountRequests(server.Output());
    // Waits at most 20 times 50 ms, one second in all, and stops as soon as the log holds as many
    // requests as the export says it made.
    for (int i = 0; i < 20 && requests < result.Progress.Requested; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      requests = CountRequests(server.Output());
    }

    const TFillPlan& plan = result.Plan;
    // For the printout: a BandRows of 0 or less stands for no choice, and the default for the
    // picture's size is shown.
    const int rows =
        options.BandRows > 0 ? options.BandRows : DefaultBandRows(plan.Size.Width, plan.Size.Height);
    std::printf("export %dx%d at level %d to %s, %d rows per band\n", plan.Size.Width, plan.Size.Height,
                plan.Level, std::filesystem::path(options.Output).filename().c_str(), rows);
    std::printf("time            %.1f s (no pause after tiles)\n", seconds);
    std::printf("peak memory     %.1f MB VmHWM (%.1f MB before the export)\n", peak / 1024.0,
                before / 1024.0);
    std::printf("tiles           %d of a one-piece fill, %d drawn\n", result.Progress.Total,
                result.Progress.Drawn);
    std::printf("tile requests   %d seen by the tile server\n", requests);
    std::printf("file            %.1f MB\n",
                static_cast<double>(std::filesystem::file_size(options.Output)) / (1024.0 * 1024.0));
    // peak is in kB, so the limit is 300 * 1024 = 307200. Both goals are only printed and leave
    // the exit status at 0.
    std::printf("goals: peak under 300 MB %s; requests no more than a one-piece fill %s\n",
                peak < 300 * 1024 ? "met" : "NOT met", requests <= result.Progress.Total ? "met" : "NOT met");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "export bench: %s\n", e.what());
    return 1;
  }
}
