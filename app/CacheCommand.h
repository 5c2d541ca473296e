#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "tiles/TileGeometry.h"
#include "tiles/TileId.h"

namespace satview {

class TMissingTiles;
class TTileStack;

// The most tiles "cache seed" fetches unless --max-tiles allows more. At the
// default pace (one connection, a 20 ms pause) that is already about an hour
// of one service's time and a few GB of tiles, more than the default cache
// bound of 1 GB keeps: a larger seed is asked for on purpose, not by a typo in
// the zooms.
inline constexpr int64_t kDefaultSeedMaxTiles = 100000;

// What "satview cache" is asked to do.
enum class TCacheAction { Info, Seed, Clear, Check };

// The arguments of "satview cache ACTION ...", parsed apart from running them.
struct TCacheOptions {
  TCacheAction Action = TCacheAction::Info;
  // --help or -h: print the usage of the action (of all of them when given
  // before the action) and nothing else.
  bool Help = false;
  bool HelpForAll = false;
  // seed: the area (--preset N or --area W,S,E,N) and the zooms A-B, 0 = the
  // whole world.
  std::optional<TGeoRect> Area;
  int MinZoom = 0;
  int MaxZoom = 0;
  int64_t MaxTiles = kDefaultSeedMaxTiles;  // --max-tiles N
  // clear: --source TEMPLATE_OR_HOST, the one source whose file goes.
  std::optional<std::string> Source;
};

// A bad command line; what() is one line for the user ("cache seed: ..."),
// to follow "satview " and be followed by the usage.
class ECacheUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// args are the arguments after "cache" (settings flags already taken out).
// Raises ECacheUsage.
TCacheOptions ParseCacheOptions(const std::vector<std::string>& args);

// The usage text of one action, or with HelpForAll of every action; several
// lines, each ending in a newline.
std::string CacheUsage(const TCacheOptions& options);
// Every action's usage.
std::string CacheUsage();

// The tiles of area at every zoom from minZoom to maxZoom (PlanTileRange's
// at each).
int64_t SeedTileCount(const TGeoRect& area, int minZoom, int maxZoom);

// Where a seed stands.
struct TSeedCount {
  int64_t Total = 0;
  int64_t Done = 0;
  int64_t Fresh = 0;      // answered by the cache without a request
  int64_t Requested = 0;  // asked of the tile source
  int64_t Missing = 0;
  uint64_t Bytes = 0;  // of the tiles that arrived from the source
};

// What a seed tells and asks while it runs, on its own thread.
struct TSeedHooks {
  // After each tile, with the count so far; Fetched when the tile was asked of
  // the source rather than found fresh in the cache.
  std::function<void(const TSeedCount& Count, bool Fetched)> OnTile;
  // True: the seed ends after the tile at hand.
  std::function<bool()> Stopped;
  // Reaches the requests, so that a network wait ends soon after a stop.
  std::stop_token Stop;
};

// The seed itself, for "cache seed" and the window alike: every tile of area
// at each zoom from minZoom to maxZoom through stack (whose cache keeps
// them), rows from the north, pausing pauseMs after each tile asked of the
// source. Adds to count and missing; returns the cache's trouble that ended
// it, empty when none did.
std::string SeedTiles(TTileStack& stack, const TGeoRect& area, int minZoom, int maxZoom, unsigned pauseMs,
                      TSeedCount& count, TMissingTiles& missing, const TSeedHooks& hooks);

// "12 of 12 tiles: 3 fresh in the cache, 9 requested (1.2 MB), 0 missing".
std::string SeedSummary(const TSeedCount& count);

// The window's "keep this view offline": "cache seed" of area at zooms
// minZoom..maxZoom through stack, refused like it where the stack keeps no
// cache or the seed needs more than kDefaultSeedMaxTiles tiles; each line of
// progress goes to progress. Returns the seed's summary, followed by the
// reasons for missing tiles; raises Exception for a refusal or a cache that
// failed.
std::string SeedView(const TGeoRect& area, int minZoom, int maxZoom, TTileStack& stack, unsigned pauseMs,
                     const std::function<void(const std::string&)>& progress, std::stop_token stop);

// "satview cache ...": args are the arguments after "cache" (settings flags
// already taken out). Returns the process exit status: 0 done, 1 an error,
// 2 a bad command line or a refused request, 3 a seed with missing tiles,
// 128 + the signal for a seed interrupted.
int RunCacheCommand(const std::vector<std::string>& args);

}  // namespace satview
