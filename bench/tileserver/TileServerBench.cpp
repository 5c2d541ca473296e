// Tiles per second of the local tile server for the tiles of the three preset
// areas: rendered from scratch (cold), answered from the cache, and fetched
// over loopback HTTP from the cache with one connection per tile, as a fill
// does. Usage: tileserver_bench [world.jpg]
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "UnitGMaps/Presets.h"
#include "render/AreaFill.h"
#include "tiles/TileAddress.h"
#include "tiles/TileGeometry.h"
#include "tools/tileserver/ServerOptions.h"
#include "tools/tileserver/TileServer.h"

using namespace satview;

namespace {

using namespace tileserver;

using TClock = std::chrono::steady_clock;

// The level the area fill picks for a preset in the 521 x 473 window.
int32_t PresetLevel(const TGeoRect& area) {
  const TPictureSize picture = FitToArea(521, 473, area);
  return CoveringLevel(PixelsPerLonDegreeNeeded(picture.Width, area));
}

std::vector<std::string> PresetKeys(const TGeoRect& area, int32_t level) {
  const TRect range = GeoRectToTileRange(area, level);
  std::vector<std::string> keys;
  for (int32_t x = range.Left; x <= range.Right; ++x)
    for (int32_t y = range.Top; y <= range.Bottom; ++y) keys.push_back(TileKey(kMaxLevel - level, x, y));
  return keys;
}

// Runs pass() over the keys until at least minSeconds have passed; returns
// tiles per second.
template <class F>
double TilesPerSecond(const std::vector<std::string>& keys, double minSeconds, F pass) {
  size_t tiles = 0;
  const auto start = TClock::now();
  double elapsed = 0;
  do {
    for (const std::string& key : keys) {
      if (!pass(key)) {
        std::fprintf(stderr, "tileserver_bench: no tile for %s\n", key.c_str());
        std::exit(1);
      }
      ++tiles;
    }
    elapsed = std::chrono::duration<double>(TClock::now() - start).count();
  } while (elapsed < minSeconds);
  return tiles / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tileserver;
  const std::string imagePath = argc > 1 ? argv[1] : kDefaultWorldImage;
  const TWorldImage world = LoadWorldImage(imagePath);

  // Cold: a cache of size 0 renders and encodes every request.
  TTileService cold(TTileRenderer(world, 85), 0);
  TTileService warm(TTileRenderer(world, 85));
  TTileServer server(warm);
  const int port = server.Bind("127.0.0.1", 0);
  if (port <= 0) {
    std::fprintf(stderr, "tileserver_bench: cannot bind a loopback port\n");
    return 1;
  }
  std::thread serving([&] { server.Run(); });
  const auto giveUp = TClock::now() + std::chrono::seconds(5);
  while (!server.IsRunning() && TClock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::printf("%-24s %5s %6s %14s %16s %16s\n", "area", "level", "tiles", "cold tiles/s", "cached tiles/s",
              "http tiles/s");
  for (size_t i = 0; i < kPresets.size(); ++i) {
    const int32_t level = PresetLevel(kPresets[i].Area);
    const std::vector<std::string> keys = PresetKeys(kPresets[i].Area, level);
    const double coldRate =
        TilesPerSecond(keys, 1.0, [&](const std::string& k) { return cold.GetTile(k) != nullptr; });
    for (const std::string& key : keys) warm.GetTile(key);
    const double cachedRate =
        TilesPerSecond(keys, 0.5, [&](const std::string& k) { return warm.GetTile(k) != nullptr; });
    const double httpRate = TilesPerSecond(keys, 1.0, [&](const std::string& k) {
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(std::chrono::seconds(2));
      client.set_read_timeout(std::chrono::seconds(5));
      const auto res = client.Get(TileKeyPath(k).c_str());
      return res && res->status == 200;
    });
    std::printf("%-24s %5d %6zu %14.0f %16.0f %16.0f\n", kPresets[i].Caption, level, keys.size(), coldRate,
                cachedRate, httpRate);
  }
  server.Stop();
  serving.join();
  return 0;
}
