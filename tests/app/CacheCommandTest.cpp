// "satview cache" through the real executable: a seed against the local tile
// server counted at the server (resumed, repeated, then drawn offline), its
// refusals, and info, check and clear on caches made here.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/CacheCommand.h"
#include "cache/CacheFiles.h"
#include "cache/TileCache.h"
#include "render/FillPlan.h"
#include "tests/cache/CacheTestTiles.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace satview::test {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// France: several tiles a zoom from zoom 5 on.
const TGeoRect kArea{-5, 42, 8, 51};
const std::string kAreaText = "-5,42,8,51";

class CacheCommand : public ::testing::Test {
 protected:
  fs::path CacheFolder() const { return dir_.Path() / "xdg-cache" / "satview"; }
  std::string Template() const { return server_.BaseUrl() + "/tiles/{z}/{x}/{y}.png"; }

  // A clean environment with the tile server's PNG template as the source.
  std::map<std::string, std::string> Environment() const {
    return {
        {"HOME", (dir_.Path() / "home").string()},
        {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
        {"XDG_CACHE_HOME", (dir_.Path() / "xdg-cache").string()},
        {"PATH", "/usr/bin:/bin"},
        {"SATVIEW_TILE_URL", Template()},
        {"SATVIEW_TILE_PAUSE_MS", "0"},
    };
  }

  ProgramResult Satview(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> argv{SATVIEW_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env = Environment();
    for (const auto& [name, value] : extra) env[name] = value;
    return RunProgram(argv, env, dir_.Path());
  }

  // The requests the tile server logged since the last call.
  int NewRequests() {
    const int now = server_.LoggedRequests();
    const int fresh = now - seen_;
    seen_ = now;
    return fresh;
  }

  TempDir dir_;
  TileServerProcess server_{SATVIEW_TILESERVER, {"--log"}};
  int seen_ = 0;
};

// Zooms 0-2, then 0-6 (an interrupted seed taken up again): only the new
// tiles are asked for; a third run asks for none; an offline render at a
// seeded zoom draws the whole picture without a request; GDAL reads the
// file's zooms and bounds.
TEST_F(CacheCommand, SeedResumesAndLetsTheAreaBeDrawnOffline) {
  const int64_t first = SeedTileCount(kArea, 0, 2);
  const int64_t all = SeedTileCount(kArea, 0, 6);
  ASSERT_GT(all - first, 10);

  const ProgramResult cold = Satview({"cache", "seed", "--area", kAreaText, "--zooms", "0-2"});
  ASSERT_EQ(cold.status, 0) << cold.err;
  EXPECT_EQ(NewRequests(), first);
  EXPECT_TRUE(cold.err.empty()) << cold.err;

  // Several connections at once, the stack's prefetcher in the path.
  const ProgramResult resumed =
      Satview({"cache", "seed", "--area", kAreaText, "--zooms", "0-6"}, {{"SATVIEW_CONNECTIONS", "4"}});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(NewRequests(), all - first);
  EXPECT_TRUE(Contains(resumed.out, std::to_string(all) + " of " + std::to_string(all) +
                                        " tiles: " + std::to_string(first) + " fresh in the cache, " +
                                        std::to_string(all - first) + " requested"))
      << resumed.out;

  // The summary says whose imagery was kept, where the settings say it.
  const ProgramResult warm = Satview({"cache", "seed", "--area", kAreaText, "--zooms", "0-6"},
                                     {{"SATVIEW_ATTRIBUTION", "Tiles (c) Example"}});
  ASSERT_EQ(warm.status, 0) << warm.err;
  EXPECT_EQ(NewRequests(), 0);
  EXPECT_TRUE(Contains(warm.out, std::to_string(all) + " fresh in the cache, 0 requested")) << warm.out;
  EXPECT_TRUE(warm.out.ends_with(" missing\nimagery: Tiles (c) Example\n")) << warm.out;

  const fs::path picture = dir_.Path() / "offline.png";
  const ProgramResult offline =
      Satview({"render", "--area", kAreaText, "--zoom", "6", "--offline", "--output", picture.string()});
  ASSERT_EQ(offline.status, 0) << offline.err;
  EXPECT_EQ(NewRequests(), 0);
  EXPECT_FALSE(Contains(offline.err, "missing")) << offline.err;
  const int64_t zoom6 = PlanTileRange(kArea, 6).Count();
  EXPECT_TRUE(
      Contains(offline.out, std::to_string(zoom6) + " tiles requested, " + std::to_string(zoom6) + " drawn"))
      << offline.out;

  const std::vector<fs::path> files = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(CacheFolder()))
      if (entry.path().extension() == ".mbtiles") found.push_back(entry.path());
    return found;
  }();
  ASSERT_EQ(files.size(), 1u);
  const std::string gdalinfo = FindInPath("gdalinfo");
  ASSERT_FALSE(gdalinfo.empty()) << "gdalinfo is missing: run scripts/install-deps.sh";
  const ProgramResult info = RunProgram({gdalinfo, files[0].string()}, Environment(), dir_.Path());
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(Contains(info.out, "Driver: MBTiles/MBTiles")) << info.out;
  EXPECT_TRUE(Contains(info.out, "minzoom=0")) << info.out;
  EXPECT_TRUE(Contains(info.out, "maxzoom=6")) << info.out;
  EXPECT_TRUE(Contains(info.out, "format=png")) << info.out;

  const ProgramResult listed = Satview({"cache", "info"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "source  " + Template())) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "tiles   " + std::to_string(all))) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "zoom  6  " + std::to_string(zoom6))) << listed.out;
}

int GetLines(const std::string& log) {
  int n = 0;
  for (size_t at = log.find("GET "); at != std::string::npos; at = log.find("GET ", at + 1))
    if (at == 0 || log[at - 1] == '\n') ++n;
  return n;
}

// A seed stopped by SIGINT while its workers fetch ahead: the summary counts
// every tile the source was asked for and the cache kept, not only those the
// seed had taken from its workers when it stopped.
TEST_F(CacheCommand, AnInterruptedSeedCountsWhatItStored) {
  std::map<std::string, std::string> env = Environment();
  env["SATVIEW_CONNECTIONS"] = "8";
  // A pause after each tile keeps the seed busy long enough to be interrupted.
  env["SATVIEW_TILE_PAUSE_MS"] = "40";
  std::vector<std::string> argv{"/usr/bin/env", "-i"};
  for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
  argv.insert(argv.end(), {SATVIEW_EXECUTABLE, "cache", "seed", "--area", kAreaText, "--zooms", "0-8"});
  const int64_t total = SeedTileCount(kArea, 0, 8);
  const fs::path log = dir_.Path() / "seed.log";
  ChildProcess child(argv, log);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (GetLines(server_.Output()) < 40 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(GetLines(server_.Output()), 40);
  ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
  while (child.Running() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(child.Running());
  EXPECT_EQ(child.ExitStatus(), 130);

  const std::string out = ReadBytes(log);
  const std::regex summary("(\\d+) of (\\d+) tiles: 0 fresh in the cache, (\\d+) requested \\(");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, summary)) << out;
  const int64_t done = std::stoll(m[1]);
  const int64_t requested = std::stoll(m[3]);
  EXPECT_EQ(std::stoll(m[2]), total);
  EXPECT_LT(done, total) << "the seed ended before the signal";
  EXPECT_EQ(done, requested);
  EXPECT_EQ(requested, NewRequests());
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(CacheFolder()))
    if (entry.path().extension() == ".mbtiles") files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(InspectCacheFile(files[0]).TileCount(), requested);
}

// A seed refused before anything is fetched, and one whose tiles the server
// does not have: each says why, with its own status.
TEST_F(CacheCommand, RefusalsAndMissingTiles) {
  struct TRow {
    const char* Name;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    int Status;
    std::string Says;
    int Requests;
  };
  const TRow rows[] = {
      {"above the tile limit",
       {"cache", "seed", "--area", "-180,-85,180,85", "--zooms", "0-9"},
       {},
       2,
       "satview cache seed: zooms 0-9 of the area need 349525 tiles, more than the 100000 allowed; give "
       "--max-tiles N to allow more",
       0},
      {"above a lower limit",
       {"cache", "seed", "--area", kAreaText, "--zooms", "3-4", "--max-tiles", "3"},
       {},
       2,
       "more than the 3 allowed",
       0},
      {"cache off",
       {"cache", "seed", "--area", kAreaText, "--zooms", "0"},
       {{"SATVIEW_CACHE", "off"}},
       2,
       "Cache is set off",
       0},
      {"offline",
       {"cache", "seed", "--area", kAreaText, "--zooms", "0", "--offline"},
       {},
       2,
       "it does not run --offline",
       0},
      {"a bad zoom", {"cache", "seed", "--area", kAreaText, "--zooms", "5-4"}, {}, 2, "--zooms needs A-B", 0},
      {"tiles the server lacks",
       {"cache", "seed", "--area", kAreaText, "--zooms", "1"},
       {{"SATVIEW_TILE_URL", server_.BaseUrl() + "/none/{z}/{x}/{y}.png"}},
       3,
       "satview: 2 of 2 tiles missing: ",
       2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const ProgramResult r = Satview(row.Args, row.Env);
    EXPECT_EQ(r.status, row.Status) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, row.Says)) << r.err;
    EXPECT_EQ(NewRequests(), row.Requests);
  }
}

// info, check and clear on two caches made here, one of them damaged, beside
// a file that is no cache.
TEST_F(CacheCommand, InfoCheckAndClearOnFilesMadeHere) {
  const std::string sound = "https://user:s3cret-Qz@tiles.example.com/{z}/{x}/{y}.png";
  const std::string damaged = "127.0.0.1:1";  // the built-in form's host
  const std::string damagedKey = "http://127.0.0.1:1/kh?n=404&v=9&t={q}";
  TFreshness fresh;
  fresh.FetchedAt = TCacheTime(std::chrono::seconds(1797397200));  // 2026-12-16 05:00:00 UTC
  fresh.MaxAge = 60;
  {
    TTileCache cache(CacheFolder(), sound, uint64_t{1} << 30);
    cache.Put(TTileId::AtDepth(3, 2, 2), CacheTestTile(1), fresh);
    cache.Put(TTileId::AtDepth(3, 3, 2), CacheTestTile(2), fresh);
    TTileCache other(CacheFolder(), damagedKey, uint64_t{1} << 30);
    for (int i = 0; i < 300; ++i) other.Put(CacheTestTileId(i), CacheTestTile(i), fresh);
  }
  const fs::path soundFile = CacheFolder() / TTileCache::CacheFileName(sound);
  const fs::path damagedFile = CacheFolder() / TTileCache::CacheFileName(damagedKey);
  const fs::path notes = CacheFolder() / "notes.txt";
  WriteBytes(notes, "mine");

  const ProgramResult info = Satview({"cache", "info"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(Contains(info.out, "source  https://tiles.example.com/{z}/{x}/{y}.png")) << info.out;
  EXPECT_TRUE(Contains(info.out, "source  " + damagedKey)) << info.out;
  EXPECT_TRUE(Contains(info.out, "    zoom  3  2\n")) << info.out;
  EXPECT_TRUE(Contains(info.out, "    zoom 12  300\n")) << info.out;
  EXPECT_TRUE(Contains(info.out, "fetched 2026-12-16 05:00:00 UTC to 2026-12-16 05:00:00 UTC")) << info.out;
  EXPECT_TRUE(Contains(info.out, "area    -90.000000,40.979898,0.000000,66.513260")) << info.out;
  EXPECT_FALSE(Contains(info.out + info.err, "s3cret-Qz"));

  const ProgramResult allSound = Satview({"cache", "check"});
  EXPECT_EQ(allSound.status, 0) << allSound.out << allSound.err;
  EXPECT_TRUE(Contains(allSound.out, damagedFile.string() + ": sound")) << allSound.out;

  const std::string valid = ReadBytes(damagedFile);
  ASSERT_GT(valid.size(), 4096u * 8);
  WriteBytes(damagedFile, valid.substr(0, 4096 * 5) + std::string(4096, '\x5a') + valid.substr(4096 * 6));
  const ProgramResult check = Satview({"cache", "check"});
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_TRUE(Contains(check.out, damagedFile.string() + ": damaged")) << check.out;
  EXPECT_TRUE(Contains(check.out, soundFile.string() + ": sound")) << check.out;
  EXPECT_TRUE(Contains(check.err, "1 of 2 cache files have problems")) << check.err;
  EXPECT_TRUE(Contains(check.err, "only read, never written")) << check.err;
  // The verdict stays beside the file for later runs; the sound one has none.
  EXPECT_TRUE(fs::exists(damagedFile.string() + "-damaged"));
  EXPECT_FALSE(fs::exists(soundFile.string() + "-damaged"));

  struct TClear {
    std::vector<std::string> Args;
    int Status;
    std::string Says;
    bool SoundLeft, DamagedLeft;
  };
  const TClear clears[] = {
      {{"cache", "clear", "--source", damaged}, 0, "removed " + damagedFile.string(), true, false},
      {{"cache", "clear", "--source", damaged}, 1, "no cache file for '127.0.0.1:1'", true, false},
      {{"cache", "clear"}, 0, "removed " + soundFile.string(), false, false},
      {{"cache", "clear"}, 0, "no cache files in " + CacheFolder().string(), false, false},
  };
  for (const TClear& c : clears) {
    SCOPED_TRACE(c.Args.back());
    const ProgramResult r = Satview(c.Args);
    EXPECT_EQ(r.status, c.Status) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out + r.err, c.Says)) << r.out << r.err;
    EXPECT_EQ(fs::exists(soundFile), c.SoundLeft);
    EXPECT_EQ(fs::exists(damagedFile), c.DamagedLeft);
    EXPECT_FALSE(fs::exists(damagedFile.string() + "-wal"));
    EXPECT_EQ(fs::exists(damagedFile.string() + "-damaged"), c.DamagedLeft);
    EXPECT_EQ(ReadBytes(notes), "mine");
  }
}

// On a terminal the seed shows how far it is; in a pipe or a file it does not.
TEST_F(CacheCommand, ProgressOnlyOnATerminal) {
  std::map<std::string, std::string> env = Environment();
  // Zoom 1: the area lies on both sides of the meridian.
  const std::vector<std::string> argv{SATVIEW_EXECUTABLE, "cache",   "seed", "--area",
                                      kAreaText,          "--zooms", "1"};
  const ProgramResult terminal = RunProgramWithTerminal(argv, env, dir_.Path());
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  EXPECT_TRUE(Contains(terminal.err, "tiles 2 of 2, ")) << terminal.err;
  // The same tiles asked for again, so that there would be progress to show.
  const ProgramResult cleared = Satview({"cache", "clear"});
  ASSERT_EQ(cleared.status, 0) << cleared.err;
  const ProgramResult plain = RunProgram(argv, env, dir_.Path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(plain.err.empty()) << plain.err;
}

}  // namespace
}  // namespace satview::test
