// Raster tiles per second of the tile server's --raster source, warped on
// demand with no cache: one client, then four at once (the server's four
// threads, each warping on a dataset handle of its own). Without an
// argument it cuts Europe out of the world picture and projects it to
// EPSG:3035 with GDAL's programs first. Loopback only.
// Usage: tileserver_raster_bench [RASTER [ZOOM]]
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tools/tileserver/RasterSource.h"
#include "tools/tileserver/ServerOptions.h"
#include "tools/tileserver/TileServer.h"

namespace {

using TClock = std::chrono::steady_clock;

// The tiles of the zoom that hold the point (lon, lat) and its neighbours.
std::vector<std::string> TilesAround(int zoom, double lon, double lat, int radius, const char* ext) {
  const double n = std::ldexp(1.0, zoom);
  const int cx = static_cast<int>((lon + 180) / 360 * n);
  const double r = lat * M_PI / 180;
  const int cy = static_cast<int>((1 - std::asinh(std::tan(r)) / M_PI) / 2 * n);
  std::vector<std::string> paths;
  for (int x = cx - radius; x <= cx + radius; ++x)
    for (int y = cy - radius; y <= cy + radius; ++y)
      paths.push_back("/tiles/" + std::to_string(zoom) + "/" + std::to_string(x) + "/" + std::to_string(y) +
                      ext);
  return paths;
}

// Fetches every path once from each of clients threads; tiles per second and
// the answers other than 200.
std::pair<double, int> Fetch(int port, const std::vector<std::string>& paths, int clients) {
  std::atomic<int> bad{0};
  const auto start = TClock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(std::chrono::seconds(60));
      for (size_t i = 0; i < paths.size(); ++i) {
        auto res = client.Get(paths[(i + c * 7) % paths.size()].c_str());
        if (!res || res->status != 200) ++bad;
      }
    });
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  return {paths.size() * clients / seconds, bad.load()};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tileserver;
  satview::test::TempDir dir;
  std::string raster = argc > 1 ? argv[1] : "";
  const int zoom = argc > 2 ? std::atoi(argv[2]) : 7;
  if (raster.empty()) {
    const std::string cut = (dir.Path() / "europe-4326.tif").string();
    raster = (dir.Path() / "europe-3035.tif").string();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"/usr/bin/gdal_translate", "-q", "-srcwin", "967", "171", "228", "142",
                                   "-a_srs", "EPSG:4326", "-a_ullr", "-10.01953125", "59.94140625",
                                   "30.05859375", "34.98046875", kDefaultWorldImage, cut},
          std::vector<std::string>{"/usr/bin/gdalwarp", "-q", "-t_srs", "EPSG:3035", "-r", "bilinear", cut,
                                   raster}}) {
      const auto r = satview::test::RunProgram(command, {{"PATH", "/usr/bin:/bin"}}, dir.Path());
      if (r.status != 0) {
        std::fprintf(stderr, "tileserver_raster_bench: %s failed: %s\n", command[0].c_str(), r.err.c_str());
        return 1;
      }
    }
  }
  auto source = std::make_unique<TRasterSource>(raster, TResampling::Bilinear);
  TRasterSource* handles = source.get();
  TTileService service(std::move(source), 85, 0);
  TTileServer server(service);
  const int port = server.Bind("127.0.0.1", 0);
  if (port <= 0) {
    std::fprintf(stderr, "tileserver_raster_bench: cannot bind a loopback port\n");
    return 1;
  }
  std::thread runner([&] { server.Run(); });
  std::printf("%s, 25 tiles of zoom %d around 10 E 48 N, bilinear, no cache\n", raster.c_str(), zoom);
  for (const char* ext : {".jpg", ".png"}) {
    const std::vector<std::string> paths = TilesAround(zoom, 10, 48, 2, ext);
    for (int clients : {1, 4}) {
      const auto [rate, bad] = Fetch(port, paths, clients);
      std::printf("  %s, %d client%s at once: %8.1f tiles/s  (%d answers not 200)\n", ext + 1, clients,
                  clients > 1 ? "s" : " ", rate, bad);
    }
  }
  std::printf("  dataset handles opened: %zu\n", handles->HandlesOpened());
  server.Stop();
  runner.join();
  return 0;
}
