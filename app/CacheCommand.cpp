/*
 * Runs the cache command: arguments become a TCacheOptions, settings are resolved to a cache
 * folder, and one of four actions works on it. Parsing is driven by two tables, one of actions
 * with their help text and one of options with the function that stores each value. Info, check
 * and clear walk the cache files and carry on past a bad one. Seeding counts the tiles first, then
 * fetches them chunk by chunk through a TTileStack; SeedTiles is the shared loop, which RunSeed
 * wraps with signals and exit statuses and SeedView with a stop token and exceptions.
 */
#include "app/CacheCommand.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string_view>

#include "app/AreaArgument.h"
#include "app/InterruptHandlers.h"
#include "app/ProgressLine.h"
#include "base/Errors.h"
#include "base/Text.h"
#include "cache/CacheError.h"
#include "cache/CacheFiles.h"
#include "cache/CacheSource.h"
#include "cache/CachedSource.h"
#include "fetch/stack/ServiceSource.h"
#include "fetch/stack/TileStack.h"
#include "platform/Sleep.h"
#include "render/FillPlan.h"
#include "render/MissingTiles.h"
#include "settings/Settings.h"

namespace satview {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMaxTilesLimit = int64_t{1} << 40;

// Tiles announced to the stack at a time: a prefetcher works ahead within
// them, and a seed of millions of tiles never holds all their names at once.
constexpr size_t kSeedChunk = 4096;

// A seed that ended with tiles missing; render's status for a fill that
// did not get its tiles.
constexpr int kExitTilesMissing = 3;

// One row per action. Usage must begin with at least six spaces, because CacheUsage overwrites the
// first six characters with "usage:".
struct TActionText {
  TCacheAction Action;
  std::string_view Name;
  std::string_view Usage;
};

// Row order is the order of the full help text. A new action needs a row here and a case in
// RunCacheCommand's switch.
constexpr TActionText kActions[] = {
    {TCacheAction::Info, "info",
     "       satview [SETTINGS FLAGS] cache info\n"
     "  each cache file: its tile source, size, tiles per zoom, the area covered and\n"
     "  when its oldest and newest tiles were fetched\n"},
    {TCacheAction::Seed, "seed",
     "       satview [SETTINGS FLAGS] cache seed (--preset N | --area W,S,E,N) --zooms A-B\n"
     "       [--max-tiles N]\n"
     "  fetch every tile of the area at zooms A to B into the cache, except those it\n"
     "  holds fresh; with Connections and TilePauseMs as set, the pause only after\n"
     "  tiles that were requested. Run it again to fetch what is missing or stale.\n"
     "  --preset N      1 \"Afrique occidentale\", 2 \"Tour Eiffel\", 3 \"Maxi Zoom Tour Eiffel\"\n"
     "  --area W,S,E,N  west, south, east, north in degrees\n"
     "  --zooms A-B     zooms 0 (the whole world) to 20, A <= B; one zoom: --zooms A\n"
     "  --max-tiles N   allow N tiles (default 100000, about an hour at the default\n"
     "                  pace and more than the default cache bound holds)\n"
     "  Exit status 3 when some tiles are missing (why, on standard error).\n"},
    {TCacheAction::Clear, "clear",
     "       satview [SETTINGS FLAGS] cache clear [--source TEMPLATE_OR_HOST]\n"
     "  remove the cache files (with --source, the one of that URL template or tile\n"
     "  server host); no other file of the folder is touched\n"},
    {TCacheAction::Check, "check",
     "       satview [SETTINGS FLAGS] cache check\n"
     "  read every page of each cache file; exit status 1 when one has problems\n"},
};

constexpr std::string_view kUsageEnd =
    "The cache folder is the Cache setting's (on: $XDG_CACHE_HOME/satview or\n"
    "$HOME/.cache/satview, also when Cache is not set); the settings come from the\n"
    "settings file, the environment and the settings flags, as for render.\n";

// The result points into the static table, so it stays valid; nullptr means no such action, and
// the caller words the error.
const TActionText* ActionNamed(std::string_view name) {
  for (const TActionText& a : kActions)
    if (a.Name == name) return &a;
  return nullptr;
}

const TActionText& TextOf(TCacheAction action) {
  for (const TActionText& a : kActions)
    if (a.Action == action) return a;
  return kActions[0];
}

// Succeeds only when the whole text is one number that fits: "12x", "+5", an empty text and an
// overflowing number all fail. A leading minus is accepted, so callers must check the range
// themselves.
bool ParseWhole(std::string_view text, int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// "3-7" splits at the first dash into 3 and 7; "5" has no dash and sets both ends to 5. "-3" fails
// because the part before the dash is empty, and "3--5" because its upper end reads as -5. Options
// are written only after every check has passed.
void ApplyZooms(const std::string& value, TCacheOptions& options) {
  const size_t dash = value.find('-');
  int64_t low = 0;
  int64_t high = 0;
  const bool ok = ParseWhole(std::string_view(value).substr(0, dash), low) &&
                  (dash == std::string::npos ? (high = low, true)
                                             : ParseWhole(std::string_view(value).substr(dash + 1), high));
  if (!ok || low < 0 || high > kMaxDepth || low > high)
    throw ECacheUsage("--zooms needs A-B, whole numbers from 0 to " + std::to_string(kMaxDepth) +
                      " with A <= B, got " + QuoteForMessage(value));
  options.MinZoom = static_cast<int>(low);
  options.MaxZoom = static_cast<int>(high);
}

void ApplyMaxTiles(const std::string& value, TCacheOptions& options) {
  int64_t tiles = 0;
  if (!ParseWhole(value, tiles) || tiles < 1 || tiles > kMaxTilesLimit)
    throw ECacheUsage("--max-tiles needs a whole number from 1 to " + std::to_string(kMaxTilesLimit) +
                      ", got " + QuoteForMessage(value));
  options.MaxTiles = tiles;
}

// The area error is turned into ECacheUsage because ParseCacheOptions catches only that type to
// put the action's name in front.
void ApplyArea(const std::string& value, TCacheOptions& options) {
  try {
    options.Area = ParseAreaText(value);
  } catch (const EAreaArgumentError& error) {
    throw ECacheUsage(error.what());
  }
}

void ApplyPreset(const std::string& value, TCacheOptions& options) {
  try {
    options.Area = ParsePresetText(value);
  } catch (const EAreaArgumentError& error) {
    throw ECacheUsage(error.what());
  }
}

// "--source=" arrives here as an empty value; it is refused rather than treated like a clear
// without --source, which removes every cache file.
void ApplySource(const std::string& value, TCacheOptions& options) {
  if (value.empty()) throw ECacheUsage("--source needs a URL template or a tile server host");
  options.Source = value;
}

// An option belongs to a single action. Apply checks and stores the value, and raises ECacheUsage
// without a prefix.
struct TOption {
  TCacheAction Action;
  std::string_view Name;
  std::string_view Group;  // options of one group exclude each other
  void (*Apply)(const std::string& value, TCacheOptions& options);
};

// --preset and --area share a group since both fill options.Area. The message for a repeated group
// names just these two, so another group would need its own wording.
constexpr TOption kOptions[] = {
    {TCacheAction::Seed, "--preset", "area", ApplyPreset},
    {TCacheAction::Seed, "--area", "area", ApplyArea},
    {TCacheAction::Seed, "--zooms", "", ApplyZooms},
    {TCacheAction::Seed, "--max-tiles", "", ApplyMaxTiles},
    {TCacheAction::Clear, "--source", "", ApplySource},
};

}  // namespace

TCacheOptions ParseCacheOptions(const std::vector<std::string>& args) {
  TCacheOptions options;
  if (args.empty()) throw ECacheUsage("cache: give info, seed, clear or check");
  if (args[0] == "--help" || args[0] == "-h") {
    // Action keeps its default here; HelpForAll makes CacheUsage ignore it.
    options.Help = options.HelpForAll = true;
    return options;
  }
  const TActionText* action = ActionNamed(args[0]);
  if (!action)
    throw ECacheUsage("cache: unknown action " + QuoteForMessage(args[0]) +
                      "; give info, seed, clear or check");
  options.Action = action->Action;
  // Holds views of the names and groups in kOptions, which live as long as the program. A view of
  // the loop's own name string would dangle after its round.
  std::set<std::string_view> given;
  const std::string prefix = "cache " + std::string(action->Name) + ": ";
  for (size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "--help" || name == "-h") {
      // Returning here skips the checks for required options below, so "cache seed --help" works
      // without an area or zooms.
      options.Help = true;
      return options;
    }
    // Gives seed a reason instead of the plain "unknown option" that the other actions report for
    // this flag.
    if (name == "--offline" && options.Action == TCacheAction::Seed)
      throw ECacheUsage(prefix + "seed fetches tiles from the tile source; it does not run --offline");
    if (!name.starts_with("--")) throw ECacheUsage(prefix + "unexpected argument " + QuoteForMessage(name));
    std::optional<std::string> value;
    // Only the first equals sign splits, so "--source=a=b" gives the value "a=b". The value is
    // copied out before name is cut down to the bare flag.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const TOption* option = nullptr;
    // Matching on the action too makes another action's option unknown: "cache clear --zooms 3" is
    // refused.
    for (const TOption& o : kOptions)
      if (o.Action == options.Action && o.Name == name) option = &o;
    if (!option) throw ECacheUsage(prefix + "unknown option " + QuoteForMessage(name));
    if (!value) {
      if (i + 1 >= args.size()) throw ECacheUsage(prefix + name + " needs a value");
      // Stepping i past the value keeps the loop from reading it as an option. The next argument
      // is taken whatever it looks like, even when it starts with dashes.
      value = args[++i];
    }
    // An option without a group is recorded under its own name and may come once. One with a group
    // is recorded under the group, so --area after --preset fails just as a second --preset does.
    if (!given.insert(option->Group.empty() ? option->Name : option->Group).second)
      throw ECacheUsage(prefix + (option->Group.empty()
                                      ? name + " given twice"
                                      : std::string("give one of --preset and --area, once")));
    try {
      option->Apply(*value, options);
    } catch (const ECacheUsage& e) {
      throw ECacheUsage(prefix + e.what());
    }
  }
  // RunSeed dereferences Area without testing it and relies on this check. --max-tiles may be left
  // out; its default then stands.
  if (options.Action == TCacheAction::Seed) {
    if (!options.Area) throw ECacheUsage(prefix + "give --preset N or --area W,S,E,N");
    if (!given.contains("--zooms")) throw ECacheUsage(prefix + "give --zooms A-B");
  }
  return options;
}

std::string CacheUsage(const TCacheOptions& options) {
  if (options.HelpForAll) return CacheUsage();
  std::string text(TextOf(options.Action).Usage);
  // The text starts with seven spaces; replacing six leaves one between "usage:" and "satview", so
  // the line keeps its width and the ones below stay aligned.
  text.replace(0, 6, "usage:");
  return text + std::string(kUsageEnd);
}

std::string CacheUsage() {
  std::string text;
  for (const TActionText& a : kActions) text += a.Usage;
  text.replace(0, 6, "usage:");
  return text + std::string(kUsageEnd);
}

// Adds up the planned range of each zoom, both ends included, without fetching anything. SeedTiles
// walks the same PlanTileRange results, so this total matches what a complete run goes through.
int64_t SeedTileCount(const TGeoRect& area, int minZoom, int maxZoom) {
  int64_t total = 0;
  for (int zoom = minZoom; zoom <= maxZoom; ++zoom) total += PlanTileRange(area, zoom).Count();
  return total;
}

namespace {

// "812 bytes", "40.2 kB", "3.1 MB", "1.2 GB", counted in powers of 1024 as
// CacheMaxMB is.
std::string SizeText(uint64_t bytes) {
  // Below 1024 the exact count is shown. Above it, 3145728 bytes become 3072 kB and then 3,
  // printed as "3.0 MB"; TB is the last unit, so larger sizes just grow in number.
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string TimeText(TCacheTime time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  char text[40];
  // Falls back to raw seconds when the time cannot be split into a calendar date or the text does
  // not fit the buffer, so the caller gets some text either way.
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
    return std::to_string(t) + " s after 1970";
  return text;
}

// Uses the order and separators of --area, so a printed area can be given back to a seed.
std::string AreaText(const TGeoRect& area) {
  char text[120];
  std::snprintf(text, sizeof text, "%.6f,%.6f,%.6f,%.6f", area.West, area.South, area.East, area.North);
  return text;
}

std::string ZoomsText(int minZoom, int maxZoom) {
  return minZoom == maxZoom ? "zoom " + std::to_string(minZoom)
                            : "zooms " + std::to_string(minZoom) + "-" + std::to_string(maxZoom);
}

// Says so when there are no files: nothing to do, and no error.
bool SaysNoFiles(const fs::path& folder, const std::vector<fs::path>& files) {
  if (!files.empty()) return false;
  std::cout << "no cache files in " << folder.string() << "\n";
  return true;
}

// A file that cannot be inspected is reported on standard error and skipped; the rest are still
// listed and the status becomes 1. A folder without cache files counts as success.
int RunInfo(const fs::path& folder) {
  const std::vector<fs::path> files = CacheFilesIn(folder);
  if (SaysNoFiles(folder, files)) return 0;
  int status = 0;
  for (const fs::path& file : files) {
    TCacheFileInfo info;
    try {
      info = InspectCacheFile(file);
    } catch (const std::exception& e) {
      std::cerr << "satview: " << ErrorText(e.what()) << "\n";
      status = 1;
      continue;
    }
    std::cout << info.Path.string() << "\n"
              << "  source  " << info.Source << "\n"
              << "  format  " << (info.Format.empty() ? "(none yet)" : info.Format) << "\n"
              << "  size    " << SizeText(info.FileBytes) << " (tiles " << SizeText(info.TileBytes) << ")\n"
              << "  tiles   " << info.TileCount() << "\n";
    // Zooms below 10 get an extra space so that the numbers line up.
    for (const auto& [zoom, count] : info.TilesPerZoom)
      std::cout << "    zoom " << (zoom < 10 ? " " : "") << zoom << "  " << count << "\n";
    // Bounds and the two fetch times are optional; a line is left out when its values are not
    // there.
    if (info.Bounds) std::cout << "  area    " << AreaText(*info.Bounds) << " (W,S,E,N)\n";
    if (info.Oldest && info.Newest)
      std::cout << "  fetched " << TimeText(*info.Oldest) << " to " << TimeText(*info.Newest) << "\n";
  }
  return status;
}

// A file with problems and a file whose check raised both count as bad, and the loop goes on to
// the next. The verdicts go to standard output, the closing count to standard error.
int RunCheck(const fs::path& folder) {
  const std::vector<fs::path> files = CacheFilesIn(folder);
  if (SaysNoFiles(folder, files)) return 0;
  int bad = 0;
  for (const fs::path& file : files) {
    try {
      const std::vector<std::string> problems = CheckCacheFile(file);
      if (problems.empty()) {
        std::cout << file.string() << ": sound\n";
        continue;
      }
      ++bad;
      std::cout << file.string() << ": damaged\n";
      for (const std::string& problem : problems) std::cout << "  " << ErrorText(problem) << "\n";
    } catch (const std::exception& e) {
      ++bad;
      std::cout << file.string() << ": cannot be checked\n  " << ErrorText(e.what()) << "\n";
    }
  }
  if (bad > 0)
    std::cerr
        << "satview: " << bad << " of " << files.size()
        << " cache files have problems; a damaged one is only read, never written, until a check finds it "
           "sound; \"satview cache clear --source ...\" removes one\n";
  return bad > 0 ? 1 : 0;
}

// A template or a URL names its source as it is; anything else is a tile
// server host in the built-in request form.
std::string SourceKeyOfArgument(const std::string& source) {
  return source.find("://") != std::string::npos ? CacheSourceKey(source) : CacheSourceKeyForHost(source);
}

// With a source, the file name is derived from the source's key, so only that one file is
// considered. Without one, the files CacheFilesIn finds are removed. A failed removal sets status
// 1 but does not keep the others from being tried.
int RunClear(const fs::path& folder, const std::optional<std::string>& source) {
  std::vector<fs::path> files;
  if (source) {
    const fs::path file = folder / CacheFileName(SourceKeyOfArgument(*source));
    std::error_code error;
    // symlink_status looks at the entry itself, not its target, so a link whose target is gone
    // still counts as present and goes on to removal.
    if (!fs::exists(fs::symlink_status(file, error))) {
      std::cerr << "satview: no cache file for " << QuoteForMessage(CacheSourceKey(*source)) << " in "
                << folder.string() << "\n";
      return 1;
    }
    files.push_back(file);
  } else {
    files = CacheFilesIn(folder);
    if (SaysNoFiles(folder, files)) return 0;
  }
  int status = 0;
  for (const fs::path& file : files) {
    try {
      RemoveCacheFile(file);
      std::cout << "removed " << file.string() << "\n";
    } catch (const std::exception& e) {
      std::cerr << "satview: " << ErrorText(e.what()) << "\n";
      status = 1;
    }
  }
  return status;
}

// The first SIGINT or SIGTERM of a seed ends it after the tile at hand, with
// its summary; a second one ends the process at once. What was stored stays
// either way, and the next seed takes up from there.
volatile sig_atomic_t g_seedSignal = 0;

// Does nothing but store the number, since little else is allowed inside a signal handler. The
// seed loop polls the variable through hooks.Stopped.
extern "C" void OnSeedSignal(int signal) { g_seedSignal = signal; }

std::string ProgressText(const TSeedCount& count, const TProgressLine& line) {
  std::string text = "tiles " + std::to_string(count.Done) + " of " + std::to_string(count.Total) + ", " +
                     SizeText(count.Bytes) + " fetched";
  // TimeLeft may give an empty text; the estimate is then left out.
  if (const std::string left = line.TimeLeft(count.Done, count.Total); !left.empty())
    text += ", " + left + " left";
  return text;
}

// The tiles of range in rows from the north, at most kSeedChunk from index
// first on.
std::vector<TTileId> Chunk(const TTileRange& range, int zoom, int64_t first) {
  std::vector<TTileId> tiles;
  // The last chunk is cut at the end of the range: of 5000 tiles, the chunk from index 4096 holds
  // 904.
  const int64_t end = std::min(range.Count(), first + static_cast<int64_t>(kSeedChunk));
  // Index i counts along a row, then down. With Left 10, Top 5 and 4 columns, i = 6 gives column
  // 10 + 2 and row 5 + 1, tile (12, 6).
  for (int64_t i = first; i < end; ++i)
    tiles.push_back(TTileId::AtDepth(zoom, static_cast<int32_t>(range.Left + i % range.Columns()),
                                     static_cast<int32_t>(range.Top + i / range.Columns())));
  return tiles;
}

}  // namespace

// Walks the zooms from low to high and adds to count and missing as it goes. A missing tile does
// not end the loop; cache trouble or a stop does. Returns the trouble's text, empty after a full
// run and also after a stop, so a caller that needs to know about a stop must check its own
// signal.
std::string SeedTiles(TTileStack& stack, const TGeoRect& area, int minZoom, int maxZoom, unsigned pauseMs,
                      TSeedCount& count, TMissingTiles& missing, const TSeedHooks& hooks) {
  const bool acceptPng = stack.Accept() == TMediaAccept::JpegOrPng;
  const auto stopped = [&] { return hooks.Stopped && hooks.Stopped(); };
  std::string trouble;
  // Trouble and stop are tested in both outer loops because the break further down leaves only the
  // innermost one.
  for (int zoom = minZoom; zoom <= maxZoom && trouble.empty() && !stopped(); ++zoom) {
    const TTileRange range = PlanTileRange(area, zoom);
    for (int64_t first = 0; first < range.Count() && trouble.empty() && !stopped();
         first += static_cast<int64_t>(kSeedChunk)) {
      const std::vector<TTileId> tiles = Chunk(range, zoom, first);
      // Announced before the first Fetch of the chunk, so that a source that works ahead can start
      // on these tiles.
      stack.Source().Prepare(tiles, hooks.Stop);
      for (const TTileId& tile : tiles) {
        const TTileAnswer answer = stack.Source().Fetch(TTileRequest{tile, {}, hooks.Stop});
        // Each answer counts as done, whether or not a tile came, and as either fresh or
        // requested, so Done grows by the same amount as Fresh plus Requested.
        ++count.Done;
        if (answer.FromCache) {
          ++count.Fresh;
        } else {
          ++count.Requested;
          if (answer.Arrived) count.Bytes += answer.Body.size();
        }
        // The cache layer keeps only whole tiles that decode; what it left
        // out is missing like a tile that never came. A picture it hands
        // up was decoded, and kept, already.
        std::optional<TTileFailure> failure = answer.Failure;
        // The decode test runs only where nothing else has settled the matter: no failure given,
        // not from the cache, and no decoded picture handed up. acceptPng must follow the stack's
        // own setting, or PNG tiles would be judged by the wrong rule.
        if (!failure && !answer.FromCache && answer.Arrived && !answer.Picture &&
            !IsWholeDecodableTile(answer.Body, acceptPng))
          failure = TTileFailure{"the answer was cut short or is not a tile that decodes; not stored",
                                 answer.Status};
        if (failure) {
          ++count.Missing;
          missing.Add(*failure);
        }
        // Asked after the tile has been counted, so the tile at hand is part of the totals.
        // Leaving before the pause lets a stop take effect without the wait; OnTile is not called
        // for that last tile.
        trouble = stack.CacheTrouble();
        if (!trouble.empty() || stopped()) break;
        if (!answer.FromCache && pauseMs > 0) Sleep(pauseMs);
        if (hooks.OnTile) hooks.OnTile(count, !answer.FromCache);
      }
    }
  }
  return trouble;
}

// Seeds the area of a view. It has no way to raise the tile limit, and reports refusals and cache
// trouble as exceptions. A stop through the token is no error: the summary then shows fewer tiles
// done than the total.
std::string SeedView(const TGeoRect& area, int minZoom, int maxZoom, TTileStack& stack, unsigned pauseMs,
                     const std::function<void(const std::string&)>& progress, std::stop_token stop) {
  if (!stack.Caches()) {
    // Tells a cache that was wanted but has trouble from a source that is not cached at all.
    if (!stack.CacheTrouble().empty()) throw Exception(stack.CacheTrouble() + "; nothing can be seeded");
    throw Exception("the tiles are not cached (a local source, or Cache=off); nothing to seed");
  }
  TSeedCount count;
  count.Total = SeedTileCount(area, minZoom, maxZoom);
  if (count.Total > kDefaultSeedMaxTiles)
    throw Exception(ZoomsText(minZoom, maxZoom) + " of the view need " + std::to_string(count.Total) +
                    " tiles, more than the " + std::to_string(kDefaultSeedMaxTiles) + " allowed");
  TMissingTiles missing;
  TSeedHooks hooks;
  // The token is used twice: Stop goes down with the requests, while Stopped is what the loop
  // polls between tiles.
  hooks.Stop = stop;
  hooks.Stopped = [stop] { return stop.stop_requested(); };
  // Called after each tile, so progress must hold a callable; an empty std::function would throw
  // here.
  hooks.OnTile = [&](const TSeedCount& now, bool) {
    progress("tiles " + std::to_string(now.Done) + " of " + std::to_string(now.Total));
  };
  const std::string trouble = SeedTiles(stack, area, minZoom, maxZoom, pauseMs, count, missing, hooks);
  if (!trouble.empty()) throw Exception(trouble + "; the seed stopped");
  std::string summary = SeedSummary(count);
  // The count is 64-bit and Lines is given an int, so a larger total is capped at INT_MAX.
  const int requested = static_cast<int>(std::min<int64_t>(count.Total, INT_MAX));
  for (const std::string& line : missing.Lines(requested)) summary += "; " + line;
  return summary;
}

// With 120 tiles, 100 of them held fresh and 2 not delivered, this reads "120 of 120 tiles: 100
// fresh in the cache, 20 requested (1.5 MB), 2 missing".
std::string SeedSummary(const TSeedCount& count) {
  return std::to_string(count.Done) + " of " + std::to_string(count.Total) +
         " tiles: " + std::to_string(count.Fresh) + " fresh in the cache, " +
         std::to_string(count.Requested) + " requested (" + SizeText(count.Bytes) + "), " +
         std::to_string(count.Missing) + " missing";
}

namespace {

// Needs options.Area, which ParseCacheOptions guarantees for a seed. Cache trouble outranks an
// interrupt in the exit status, and an interrupt outranks missing tiles.
int RunSeed(const TCacheOptions& options, const TSettings& settings, const TFillSettings& fill) {
  const TGeoRect& area = *options.Area;
  TSeedCount count;
  count.Total = SeedTileCount(area, options.MinZoom, options.MaxZoom);
  // Tested before the stack is built, so a refused seed requests no tile.
  if (count.Total > options.MaxTiles) {
    std::cerr << "satview cache seed: " << ZoomsText(options.MinZoom, options.MaxZoom) << " of the area need "
              << count.Total << " tiles, more than the " << options.MaxTiles
              << " allowed; give --max-tiles N to allow more\n";
    return 2;
  }

  // Cleared before the handlers go in; the other way round, a signal arriving in between would be
  // wiped out.
  g_seedSignal = 0;
  TInterruptHandlers signals(OnSeedSignal, SA_RESETHAND);
  TMissingTiles missing;
  std::string trouble;
  std::shared_ptr<const TCachedSource::TBelowCounts> below;
  {
    // The stack's workers, if any, are joined before the summary.
    TTileStack stack(settings, fill);
    // The shared pointer keeps the counters alive after the stack is gone. They are read only
    // after the block, when the joined workers can no longer change them.
    below = stack.BelowCacheCounts();
    if (!stack.Caches()) {
      if (!stack.CacheTrouble().empty()) {
        std::cerr << "satview: " << ErrorText(stack.CacheTrouble() + "; nothing can be seeded") << "\n";
        return 1;
      }
      std::cout << "the tile source is read on this machine and is not cached; nothing to seed\n";
      return 0;
    }
    std::cout << "seeding " << ZoomsText(options.MinZoom, options.MaxZoom) << " of " << AreaText(area) << ": "
              << count.Total << " tiles" << std::endl;
    TProgressLine progress;
    TSeedHooks hooks;
    hooks.Stopped = [] { return g_seedSignal != 0; };
    hooks.OnTile = [&](const TSeedCount& now, bool fetched) {
      // Requested tiles each refresh the line. Fresh ones come without a pause between them, so
      // they refresh it only at every 256th tile done.
      if (fetched || now.Done % 256 == 0) progress.Show(ProgressText(now, progress));
    };
    trouble = SeedTiles(stack, area, options.MinZoom, options.MaxZoom, fill.PauseMs, count, missing, hooks);
    progress.Finish();
  }
  // Tiles fetched ahead, and stored, that the loop never took (it stopped
  // early): the summary counts what the source was asked, which the cache
  // now holds.
  if (below) {
    // If the source was asked for 14 tiles and the loop took 10 of them, 4 were fetched ahead:
    // Done and Requested both grow by 4, which keeps Done equal to Fresh plus Requested. Bytes
    // takes the larger figure because the loop added up only the bodies it saw.
    const int64_t ahead = below->Asked.load() - count.Requested;
    if (ahead > 0) {
      count.Done += ahead;
      count.Requested += ahead;
      count.Bytes = std::max<uint64_t>(count.Bytes, below->Bytes.load());
    }
  }

  std::cout << SeedSummary(count) << std::endl;
  if (const std::string attribution = TileSourceInfoOf(settings).Attribution; !attribution.empty())
    std::cout << "imagery: " << attribution << std::endl;
  const int requested = static_cast<int>(std::min<int64_t>(count.Total, INT_MAX));
  for (const std::string& line : missing.Lines(requested)) std::cerr << "satview: " << line << "\n";
  if (!trouble.empty()) {
    std::cerr << "satview: " << ErrorText(trouble + "; the seed stopped") << "\n";
    return 1;
  }
  if (g_seedSignal != 0) {
    std::cerr << "satview: seed interrupted; the same command fetches the rest\n";
    // The shell's convention for a process ended by a signal: 130 for SIGINT, 143 for SIGTERM.
    return 128 + g_seedSignal;
  }
  return count.Missing > 0 ? kExitTilesMissing : 0;
}

}  // namespace

// Returns the exit status: 2 for bad usage or settings, 1 for an action that failed, otherwise
// what the action reports.
int RunCacheCommand(const std::vector<std::string>& args) {
  TCacheOptions options;
  try {
    options = ParseCacheOptions(args);
  } catch (const ECacheUsage& e) {
    std::cerr << "satview " << e.what() << "\nsee satview cache --help\n";
    return 2;
  }
  // Answered before the settings are read, so help does not depend on them.
  if (options.Help) {
    std::cout << CacheUsage(options);
    return 0;
  }

  // The cache command works on the cache even where fills leave it off by
  // default; only a cache set off on purpose has no folder to work on.
  TSettings settings = GetSettings();
  // Changes this function's copy only; the run's settings stay as they were.
  if (!settings.Cache) settings.Cache = "on";
  if (*settings.Cache == "off") {
    std::cerr
        << "satview cache: Cache is set off, so there is no cache to work on; set Cache to on or a folder\n";
    return 2;
  }
  TFillSettings fill;
  try {
    // Only a seed talks to a tile source, so the other actions work without a tile server being
    // set.
    if (options.Action == TCacheAction::Seed) RequireTileServer(settings);
    fill = ResolveFillSettings(settings, {}, ProcessEnvironment);
    // A service's document says what to seed; read once, and kept with the cache.
    if (options.Action == TCacheAction::Seed) PrepareServiceSource(settings, fill);
  } catch (const ESettingsError& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    return 2;
  }

  try {
    switch (options.Action) {
      case TCacheAction::Info:
        return RunInfo(fill.CacheFolder);
      case TCacheAction::Check:
        return RunCheck(fill.CacheFolder);
      case TCacheAction::Clear:
        return RunClear(fill.CacheFolder, options.Source);
      case TCacheAction::Seed:
        return RunSeed(options, settings, fill);
    }
  } catch (const std::exception& e) {
    std::cerr << "satview: " << ErrorText(e.what()) << "\n";
    return 1;
  }
  // Reached only if Action holds a value that has no case above.
  return 1;
}

}  // namespace satview
