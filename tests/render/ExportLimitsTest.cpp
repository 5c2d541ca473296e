// The render command at the world's edges, with a chosen zoom, as a dry run
// and with arguments that cannot mean anything, against the real tile server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace satview::test {
namespace {

namespace fs = std::filesystem;

struct TRequested {
  int Zoom, X, Y;
};

// The {z}/{x}/{y} tiles the server logged, and how many requests in all.
std::vector<TRequested> TilesIn(const std::string& log, int& requests) {
  std::vector<TRequested> tiles;
  requests = 0;
  const std::regex line(R"(^GET /tiles/(\d+)/(-?\d+)/(-?\d+)\.jpg )");
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find('\n', at);
    const std::string text = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (text.starts_with("GET ")) ++requests;
    std::smatch m;
    if (std::regex_search(text, m, line))
      tiles.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])});
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return tiles;
}

class ExportLimits : public ::testing::Test {
 protected:
  // The requests the server logged since the last call.
  std::vector<TRequested> NewTiles(int& requests) {
    const std::string log = server_.SettledOutput();
    int all = 0;
    std::vector<TRequested> tiles = TilesIn(log, all);
    tiles.erase(tiles.begin(), tiles.begin() + seenTiles_);
    seenTiles_ += static_cast<int>(tiles.size());
    requests = all - seenRequests_;
    seenRequests_ = all;
    return tiles;
  }
  int NewRequests() {
    int requests = 0;
    NewTiles(requests);
    return requests;
  }

  // Output names are taken in the test's own folder.
  ProgramResult Render(std::vector<std::string> args, std::optional<std::string> cache = std::nullopt) {
    for (size_t i = 1; i < args.size(); ++i)
      if (args[i - 1] == "--output") args[i] = Out(args[i]);
    args.insert(args.begin(), {SATVIEW_EXECUTABLE, "render"});
    std::map<std::string, std::string> env{
        {"HOME", (dir_.Path() / "home").string()},
        {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
        {"PATH", "/usr/bin:/bin"},
        {"SATVIEW_TILE_URL", server_.BaseUrl() + "/tiles/{z}/{x}/{y}.jpg"},
        {"SATVIEW_TILE_PAUSE_MS", "0"},
    };
    if (cache) env["SATVIEW_CACHE"] = *cache;
    return RunProgram(args, env, dir_.Path());
  }

  std::string Out(const std::string& name) const { return (dir_.Path() / name).string(); }

  TempDir dir_;
  TileServerProcess server_{SATVIEW_TILESERVER, {"--log", "--max-age", "3600"}};
  int seenTiles_ = 0;
  int seenRequests_ = 0;
};

// Areas that touch 180, -180 and the ends of the Mercator square, and the
// whole world: every tile asked for exists, every one arrives, no reason line.
TEST_F(ExportLimits, AreasAtTheWorldsEdgesAskOnlyForTilesOfTheWorld) {
  const char* areas[] = {
      "-180,-85.0511,180,85.0511", "-180,-90,180,90",     "170,-10,180,10",
      "-180,80,-170,85.0511",      "-10,-85.0511,10,-80", "179.9,-85.06,180,-85.04",
  };
  for (const char* area : areas) {
    for (const char* output : {"p.png", "p.tif"}) {
      for (const char* size : {"521x473", "2000x1000"}) {
        SCOPED_TRACE(std::string(area) + " " + output + " " + size);
        const ProgramResult r = Render({"--area", area, "--size", size, "--output", output});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(Out(output)));
        fs::remove(Out(output));
        EXPECT_EQ(r.err, "");
        int requests = 0;
        const std::vector<TRequested> tiles = NewTiles(requests);
        EXPECT_EQ(static_cast<int>(tiles.size()), requests);
        EXPECT_GT(requests, 0);
        for (const TRequested& t : tiles) {
          const int n = 1 << t.Zoom;
          EXPECT_TRUE(t.X >= 0 && t.Y >= 0 && t.X < n && t.Y < n)
              << "asked for " << t.Zoom << "/" << t.X << "/" << t.Y;
        }
        const std::regex summary(
            "^level \\d+ \\(zoom \\d+\\), \\d+x\\d+ pixels, (\\d+) tiles requested, (\\d+) drawn\n$");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.out, m, summary)) << r.out;
        EXPECT_EQ(std::stoi(m[1]), requests);
        EXPECT_EQ(m[1], m[2]);
      }
    }
  }
}

// A dry run says what the render would ask for and asks for nothing; the
// render then asks for exactly that many tiles; the cache's share counts
// the tiles a render left fresh in it (the cache keeps JPEG tiles only).
TEST_F(ExportLimits, ADryRunFetchesNothingAndCountsWhatTheRenderAsksFor) {
  struct TRow {
    std::vector<std::string> Args;
    std::string Plan;
  };
  const TRow rows[] = {
      {{"--preset", "1"}, "level 16 (zoom 4), 315x473 pixels, 6 tiles"},
      {{"--preset", "2", "--output", "p.tif"}, "level 1 (zoom 19), 521x389 pixels, 20 tiles"},
      {{"--area", "-30,-40,60,50", "--size", "900x900", "--resampling", "bilinear"}, ""},
      {{"--area", "2.29,48.85,2.3,48.86", "--zoom", "16"}, "level 4 (zoom 16), 466x708 pixels, 12 tiles"},
      {{"--area", "-180,-90,180,90", "--zoom", "2", "--size", "300x300"},
       "level 18 (zoom 2), 300x200 pixels, 16 tiles"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Args[0] + " " + row.Args[1]);
    std::vector<std::string> dry = row.Args;
    dry.push_back("--dry-run");
    const ProgramResult r = Render(dry);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(NewRequests(), 0);
    EXPECT_TRUE(r.out.ends_with(", cache off\n")) << r.out;
    if (!row.Plan.empty()) {
      EXPECT_EQ(r.out, row.Plan + ", cache off\n");
    }
    EXPECT_FALSE(fs::exists(dir_.Path() / "p.tif"));
    const std::regex plan("^level \\d+ \\(zoom \\d+\\), (\\d+)x(\\d+) pixels, (\\d+) tiles, cache off\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, plan)) << r.out;
    const int tiles = std::stoi(m[3]);

    // The same render with a cache: it asks for the tiles said, and then
    // the cache holds every one of them fresh.
    std::vector<std::string> render = row.Args;
    if (std::find(render.begin(), render.end(), "--output") == render.end())
      render.insert(render.end(), {"--output", "p.png"});
    const std::string cache = (dir_.Path() / "cache").string();
    fs::remove_all(cache);
    const ProgramResult empty = Render(dry, cache);
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_TRUE(empty.out.ends_with(", 0 of them fresh in the cache\n")) << empty.out;
    EXPECT_FALSE(fs::exists(cache)) << "a dry run made the cache";
    const ProgramResult filled = Render(render, cache);
    ASSERT_EQ(filled.status, 0) << filled.err;
    EXPECT_TRUE(fs::exists(Out("p.png")) || fs::exists(Out("p.tif")));
    EXPECT_EQ(NewRequests(), tiles);
    const ProgramResult warm = Render(dry, cache);
    ASSERT_EQ(warm.status, 0) << warm.err;
    EXPECT_TRUE(warm.out.ends_with(", " + std::to_string(tiles) + " of them fresh in the cache\n"))
        << warm.out;
    EXPECT_EQ(NewRequests(), 0);
    fs::remove(dir_.Path() / "p.png");
    fs::remove(dir_.Path() / "p.tif");
  }
}

// Answers that state no life are fresh for CacheDays in the render, and so
// in the dry run's count; the dry run and an offline render leave the cache
// file as they found it.
TEST_F(ExportLimits, ADryRunCountsTilesFreshByCacheDaysAndOnlyReadsTheCache) {
  TileServerProcess lifeless(SATVIEW_TILESERVER, {});
  const std::string cache = (dir_.Path() / "cache").string();
  const auto render = [&](std::vector<std::string> args, const std::string& days) {
    args.insert(args.begin(),
                {SATVIEW_EXECUTABLE, "render", "--area", "2.29,48.85,2.3,48.86", "--zoom", "16"});
    return RunProgram(args,
                      {{"HOME", (dir_.Path() / "home").string()},
                       {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
                       {"PATH", "/usr/bin:/bin"},
                       {"SATVIEW_TILE_URL", lifeless.BaseUrl() + "/tiles/{z}/{x}/{y}.jpg"},
                       {"SATVIEW_TILE_PAUSE_MS", "0"},
                       {"SATVIEW_CACHE", cache},
                       {"SATVIEW_CACHE_DAYS", days}},
                      dir_.Path());
  };
  const ProgramResult filled = render({"--output", Out("p.png")}, "7");
  ASSERT_EQ(filled.status, 0) << filled.err;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(cache))
    if (entry.path().extension() == ".mbtiles") files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string before = ReadBytes(files[0]);
  struct Row {
    const char* days;
    const char* share;
  };
  for (const Row& row : {Row{"7", "12 of them fresh"}, Row{"0", "0 of them fresh"}}) {
    SCOPED_TRACE(row.days);
    const ProgramResult dry = render({"--dry-run"}, row.days);
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out,
              "level 4 (zoom 16), 466x708 pixels, 12 tiles, " + std::string(row.share) + " in the cache\n");
    EXPECT_TRUE(ReadBytes(files[0]) == before) << "the dry run wrote into the cache";
  }
  // Offline the cache is only read too, though every tile is drawn from it.
  const ProgramResult offline = render({"--offline", "--output", Out("q.png")}, "7");
  ASSERT_EQ(offline.status, 0) << offline.err;
  EXPECT_EQ(offline.err, "");
  EXPECT_TRUE(ReadBytes(files[0]) == before) << "the offline render wrote into the cache";
}

// A chosen zoom says its tile count; above the limit it is refused before
// any request, unless --max-tiles allows it.
TEST_F(ExportLimits, AChosenZoomSaysItsTilesAndKeepsToTheLimit) {
  const std::vector<std::string> town{"--area", "2.2,48.7,2.5,49", "--zoom", "17", "--output", "town.tif"};
  ProgramResult r = Render(town);
  EXPECT_EQ(r.status, 2);
  const std::regex refused(
      "^satview render: --zoom 17 needs (\\d+) tiles, more than the 10000 allowed; give --max-tiles N to "
      "allow "
      "more\n$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m, refused)) << r.err;
  const int tiles = std::stoi(m[1]);
  EXPECT_GT(tiles, 10000);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(NewRequests(), 0);
  EXPECT_FALSE(fs::exists(dir_.Path() / "town.tif"));

  std::vector<std::string> lower = town;
  lower[3] = "14";
  lower.insert(lower.end(), {"--max-tiles", "1000"});
  r = Render(lower);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::regex said(
      "^zoom 14: (\\d+) tiles to fetch\nlevel 6 \\(zoom 14\\), (\\d+)x(\\d+) pixels, (\\d+) tiles requested, "
      "\\4 drawn\n$");
  ASSERT_TRUE(std::regex_match(r.out, m, said)) << r.out;
  EXPECT_EQ(m[1], m[4]);
  EXPECT_EQ(NewRequests(), std::stoi(m[1]));
  // Zoom 14's own resolution at 48.85 degrees: 0.3 degrees of longitude at
  // 2^22 / 360 pixels a degree, 0.3 of latitude at that over cos(48.85).
  EXPECT_EQ(m[2], "3495");
  EXPECT_EQ(m[3], "5312");
}

// A large picture is held to the same limit as a chosen zoom, with what it
// would cost, so that a typo in --size does not start hours of fetching.
TEST_F(ExportLimits, ALargePictureKeepsToTheLimitToo) {
  const std::vector<std::string> large{"--area",        "-10,40,10,55", "--size",
                                       "100000x100000", "--output",     "big.tif"};
  ProgramResult r = Render(large);
  EXPECT_EQ(r.status, 2);
  const std::regex refused(
      "^satview render: the picture needs (\\d+) tiles \\(about (\\d+) MB and (\\d+) minutes at this "
      "pace\\), "
      "more than the 10000 allowed; give --max-tiles N to allow more\n$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m, refused)) << r.err;
  EXPECT_GT(std::stoll(m[1]), 10000);
  EXPECT_GT(std::stoll(m[2]), 0);
  EXPECT_GT(std::stoll(m[3]), 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(NewRequests(), 0);
  EXPECT_FALSE(fs::exists(Out("big.tif")));

  // Allowed, the plan goes ahead (a dry run, to fetch nothing).
  std::vector<std::string> allowed = large;
  allowed.insert(allowed.end(), {"--max-tiles", m[1].str(), "--dry-run"});
  r = Render(allowed);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" " + m[1].str() + " tiles"), std::string::npos) << r.out;
  EXPECT_EQ(NewRequests(), 0);
}

TEST_F(ExportLimits, InputsThatCannotMeanAnythingAreRefused) {
  struct TRow {
    std::vector<std::string> Args;
    std::string FirstLine;
  };
  const TRow rows[] = {
      {{"--area", "2,48,3,95", "--output", "x.tif"},
       "satview render: --area: latitudes go from -90 to 90, got 95"},
      {{"--area", "179,0,181,1", "--output", "x.tif"},
       "satview render: --area: longitudes go from -180 to 180, got 181"},
      {{"--area", "-10,0,10,10", "--zoom", "14", "--output", "x.tif"},
       "satview render: --zoom 14 makes the picture larger than 100000 pixels a side; give --size WxH or a "
       "lower "
       "zoom"},
      {{"--preset", "1", "--output", "x.jpg"},
       "satview render: --output: satview writes FILE.png, FILE.tif or FILE.tiff (or - for standard output), "
       "got '" +
           Out("x.jpg") + "'"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FirstLine);
    const ProgramResult r = Render(row.Args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.FirstLine);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir_.Path() / "x.tif"));
    EXPECT_FALSE(fs::exists(dir_.Path() / "x.jpg"));
  }
  EXPECT_EQ(NewRequests(), 0);
}

}  // namespace
}  // namespace satview::test
