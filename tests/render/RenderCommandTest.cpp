#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Text.h"
#include "cache/CacheSource.h"
#include "cache/TileCache.h"
#include "tests/render/TestTiles.h"
#include "tests/support/FastClock.h"
#include "tests/support/Processes.h"
#include "tests/support/ProxyPeers.h"
#include "tests/support/RunProgram.h"
#include "tiles/TileAddress.h"

namespace satview::test {
namespace {

namespace fs = std::filesystem;

class RenderCommand : public ::testing::Test {
 protected:
  // A clean environment: no settings file, nothing from the caller's shell.
  std::map<std::string, std::string> Environment(const std::string& tileServer) const {
    std::map<std::string, std::string> env{
        {"HOME", (dir_.Path() / "home").string()},
        {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
        {"PATH", "/usr/bin:/bin"},
    };
    if (!tileServer.empty()) env["SATVIEW_TILE_SERVER_HOST"] = tileServer;
    return env;
  }

  ProgramResult Render(std::vector<std::string> args, const std::string& tileServer) {
    args.insert(args.begin(), {SATVIEW_EXECUTABLE, "render"});
    return RunProgram(args, Environment(tileServer), dir_.Path());
  }

  fs::path Output() const { return dir_.Path() / "out" / "picture.png"; }

  // Everything in the output's directory: a failed run leaves no temporary file.
  std::vector<std::string> OutputDirectory() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Output().parent_path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  void SetUp() override { fs::create_directory(dir_.Path() / "out"); }

  TempDir dir_;
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string FileContent(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// text with "{server}" replaced by server.
std::string ReplaceServer(std::string text, const std::string& server) {
  const std::string mark = "{server}";
  if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), server);
  return text;
}

// The option errors themselves are tested in-process (tests/app); this pins
// what the program does with one: status 2, the message and one hint where to
// read more, not the whole usage text that would bury the message.
TEST_F(RenderCommand, ABadArgumentIsAUsageError) {
  ScriptedTileSource source([](const std::string&) { return std::string(); });
  const ProgramResult r = Render({"--preset", "0", "--output=" + Output().string()}, source.HostPort());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "satview render: --preset needs 1, 2 or 3, got '0'\n"
            "see satview render --help\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(OutputDirectory().empty());
  EXPECT_TRUE(source.Keys().empty());
}

TEST_F(RenderCommand, HelpPrintsTheUsage) {
  const ProgramResult r = Render({"--help"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(FirstLine(r.out),
            "usage: satview render (--preset N | --area W,S,E,N) [--size WxH] --output FILE.png");
  EXPECT_EQ(r.err, "");
}

TEST_F(RenderCommand, MissingTileServerIsASettingsError) {
  const ProgramResult r = Render({"--preset", "1", "--output", Output().string()}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(FirstLine(r.err),
            "satview: TileServerHost is not set: put TileServerHost=HOST in the settings file, "
            "set SATVIEW_TILE_SERVER_HOST or pass --tile-server-host HOST.");
  EXPECT_TRUE(OutputDirectory().empty());
}

// Runs that write a picture: the line printed and the picture written;
// nothing on a standard error that is not a terminal unless tiles are
// missing, and then status 3 when not one was drawn. A picture of no tile is
// written under a new name, but replaces no older picture.
TEST_F(RenderCommand, WritesThePictureAndSaysWhatItDid) {
  const uint32_t blue = 0x2050E0;
  const std::string tile = SolidTile(blue);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool tilesArrive;
    const char* line;
    int width, height;
    bool olderPicture = true;
  };
  const Row rows[] = {
      {"preset 1",
       {"--preset", "1"},
       true,
       "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 6 drawn",
       315,
       473},
      {"no tile arrives, a new name",
       {"--preset", "1"},
       false,
       "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 0 drawn",
       315,
       473,
       false},
      {"no tile arrives over an older picture",
       {"--preset", "1"},
       false,
       "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 0 drawn",
       315,
       473},
      {"the same area given by its edges",
       {"--area", "-20,-15,20,30"},
       true,
       "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 6 drawn",
       315,
       473},
      {"a smaller space",
       {"--preset", "1", "--size", "100x100"},
       true,
       "level 18 (zoom 2), 67x100 pixels, 4 tiles requested, 4 drawn",
       67,
       100},
      {"the source's attribution after the summary",
       {"--preset", "1", "--attribution", "Tiles (c) Example"},
       true,
       "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 6 drawn\nimagery: Tiles (c) Example",
       315,
       473},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedTileSource source([&](const std::string&) { return row.tilesArrive ? tile : std::string(); });
    // An older picture is replaced, unless no tile arrived.
    fs::remove(Output());
    if (row.olderPicture) std::ofstream(Output()) << "old picture";
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--output", Output().string()});
    const ProgramResult r = Render(args, source.HostPort());
    EXPECT_EQ(r.status, row.tilesArrive ? 0 : 3) << r.err;
    EXPECT_EQ(r.out, std::string(row.line) + "\n");
    const bool kept = !row.tilesArrive && row.olderPicture;
    EXPECT_EQ(r.err, row.tilesArrive ? ""
                                     : "satview: 6 of 6 tiles missing: tile server " + source.HostPort() +
                                           " answered 404 Not Found\n" +
                                           (kept ? "satview: no tile arrived, so '" + Output().string() +
                                                       "' was left as it was.\n"
                                                 : std::string()));
    EXPECT_EQ(OutputDirectory(), std::vector<std::string>{"picture.png"});
    if (kept) {
      EXPECT_EQ(FileContent(Output()), "old picture");
      continue;
    }
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(Output().string()), "PNG"));
    EXPECT_EQ(image.width(), row.width);
    EXPECT_EQ(image.height(), row.height);
    const QRgb centre = image.pixel(row.width / 2, row.height / 2);
    if (row.tilesArrive) {
      EXPECT_NEAR(qRed(centre), 0x20, 3);
      EXPECT_NEAR(qGreen(centre), 0x50, 3);
      EXPECT_NEAR(qBlue(centre), 0xE0, 3);
    } else {
      EXPECT_EQ(centre & 0xFFFFFF, 0xFFFFFFu);
    }
  }
}

// Rows that no later tile draws on are written while the fill waits out its
// pauses, the rest at the end: the file is byte for byte the one a fill
// without pauses writes whole at its end.
TEST_F(RenderCommand, RowsWrittenDuringThePausesMakeTheSameFile) {
  ScriptedTileSource source([](const std::string& key) {
    const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>{}(key));
    return EncodeTile(
        [seed](int i, int j) { return (seed & 0xFF0000u) | static_cast<uint32_t>(i << 8 | j); });
  });
  const fs::path paused = Output();
  const fs::path unpaused = Output().parent_path() / "unpaused.png";
  std::map<std::string, std::string> env = Environment(source.HostPort());
  const std::vector<std::string> render = {SATVIEW_EXECUTABLE, "render", "--preset", "1", "--output"};
  std::vector<std::string> args = render;
  args.push_back(paused.string());
  ProgramResult r = RunProgram(args, env, dir_.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  env["SATVIEW_TILE_PAUSE_MS"] = "0";
  args = render;
  args.push_back(unpaused.string());
  r = RunProgram(args, env, dir_.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 6 drawn\n");
  const std::string bytes = FileContent(paused);
  EXPECT_GT(bytes.size(), 1000u);
  EXPECT_TRUE(bytes == FileContent(unpaused)) << "the files differ";
}

// A fill that ends with an error: status 1, the error's text as the window
// would show it, and the previous picture untouched.
TEST_F(RenderCommand, AFillErrorLeavesTheOldPicture) {
  const std::string red = SolidTile(0xE01010);
  ScriptedTileSource source([&](const std::string& key) {
    return key == "trttq" ? std::string("<html>no tile here</html>") : red;
  });
  std::ofstream(Output()) << "old picture";
  const ProgramResult r = Render({"--preset", "1", "--output", Output().string()}, source.HostPort());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "satview: Erreur JPEG #53.\nsatview: in tile trttq from http://" + source.HostPort() +
                       "/kh?n=404&v=9&t=trttq\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(OutputDirectory(), std::vector<std::string>{"picture.png"});
  std::ifstream in(Output());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "old picture");
  EXPECT_EQ(source.Keys().size(), 4u);
}

// --fast fills the cache ($HOME/.cache/satview here), --offline draws from it
// alone and says what it lacked; a damaged cache file is an error and stays.
TEST_F(RenderCommand, FastFillsTheCacheAndOfflineDrawsFromIt) {
  ScriptedTileSource source([](const std::string&) { return SolidTile(0x2050E0); });
  struct Row {
    const char* name;
    std::vector<std::string> args;
    size_t requests;  // reaching the tile server
    const char* out;
    const char* err;  // the tiles the cache lacked, as every other missing tile
    bool blue;
    int status;  // 3: not a single tile drawn
  };
  const Row rows[] = {
      {"offline, empty cache",
       {"--offline"},
       0,
       "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 0 drawn\n",
       "satview: 6 of 6 tiles missing: not in the cache (offline)\n",
       false,
       3},
      {"fast", {"--fast"}, 6, "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 6 drawn\n", "", true, 0},
      {"offline, filled cache",
       {"--offline"},
       0,
       "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 6 drawn\n",
       "",
       true,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = source.Keys().size();
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--preset", "1", "--output", Output().string()});
    const ProgramResult r = Render(args, source.HostPort());
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(source.Keys().size() - before, row.requests);
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(Output().string()), "PNG"));
    const QRgb centre = image.pixel(157, 236);
    if (row.blue) {
      EXPECT_NEAR(qRed(centre), 0x20, 3);
      EXPECT_NEAR(qBlue(centre), 0xE0, 3);
    } else {
      EXPECT_EQ(centre & 0xFFFFFF, 0xFFFFFFu);
    }
  }

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir_.Path() / "home" / ".cache" / "satview"))
    if (entry.path().extension() == ".mbtiles") files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  fs::resize_file(files[0], 100);
  const ProgramResult r =
      Render({"--fast", "--preset", "1", "--output", Output().string()}, source.HostPort());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(files[0].filename().string()), std::string::npos) << r.err;
  EXPECT_EQ(fs::file_size(files[0]), 100u);
}

// A cached tile that does not decode is the cache's fault, not the server's:
// offline it is one missing tile named as the cache's (and not counted again
// as a tile the cache lacks); online it is fetched again, once.
TEST_F(RenderCommand, ACachedTileThatDoesNotDecodeIsTheCaches) {
  const std::string tile = SolidTile(0x2050E0);
  ScriptedTileSource source([&](const std::string&) { return tile; });
  const ProgramResult cold =
      Render({"--fast", "--preset", "1", "--output", Output().string()}, source.HostPort());
  ASSERT_EQ(cold.status, 0) << cold.err;
  const fs::path folder = dir_.Path() / "home" / ".cache" / "satview";
  const auto damage = [&] {
    TTileCache cache(folder, CacheSourceKeyForHost(source.HostPort()), uint64_t{1} << 30);
    TFreshness fresh;
    fresh.FetchedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    fresh.MaxAge = 86400;
    // Its start-of-image and end-of-image markers are there: only decoding
    // tells it from a tile.
    cache.Put(*ParseTileKey("tqsss"), tile.substr(0, 300) + "\xFF\xD9", fresh);
    return cache.Path();
  };
  struct Row {
    const char* name;
    const char* mode;
    size_t requests;
    const char* out;
    const char* reason;  // the cache's reason, when it is told
  };
  // Offline the cache is only read, so the copy stays where it is.
  const Row rows[] = {
      {"offline", "--offline", 0, "6 tiles requested, 5 drawn", "kept: this run only reads the cache"},
      {"online", "--fast", 1, "6 tiles requested, 6 drawn", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = damage();
    const size_t before = source.Keys().size();
    const ProgramResult r =
        Render({row.mode, "--preset", "1", "--output", Output().string()}, source.HostPort());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "level 16 (zoom 4), 315x473 pixels, " + std::string(row.out) + "\n");
    EXPECT_EQ(r.err, row.reason != nullptr
                         ? "satview: 1 of 6 tiles missing: tile cache " + QuoteForMessage(file.string()) +
                               ": its copy of the tile does not decode (" + row.reason + ")\n"
                         : std::string());
    EXPECT_EQ(source.Keys().size() - before, row.requests);
  }
}

// Each reason gets one line with its count, in the order the reasons first
// came; status 0 as long as one tile was drawn, 3 when none was.
TEST_F(RenderCommand, MissingTilesAreCountedByReason) {
  const std::string tile = SolidTile(0x2050E0);
  const std::string a503 = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
  const std::string a302 = "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n";
  const std::string a200Moved =
      "HTTP/1.1 200 OK\r\nLocation: http://elsewhere/\r\nContent-Length: 3\r\n\r\nabc";
  const std::string aOdd = "HTTP/1.1 418 I'm a \x01teapot\r\nContent-Length: 0\r\n\r\n";
  struct Row {
    const char* name;
    std::map<std::string, std::string> answers;  // by key; the others get the tile
    int status;
    const char* line;
    std::vector<std::string> reasons;  // after "satview: N of 6 tiles missing: tile server HOST:PORT "
  };
  const Row rows[] = {
      {"one tile missing",
       {{"trttq", Answer404()}},
       0,
       "6 tiles requested, 5 drawn",
       {"1 of 6 tiles missing: {server} answered 404 Not Found"}},
      {"two reasons in the order they came",
       {{"tsqqq", Answer404()}, {"tqsss", a503}, {"ttrrr", a503}},
       0,
       "6 tiles requested, 3 drawn",
       {"2 of 6 tiles missing: {server} answered 503 Service Unavailable",
        "1 of 6 tiles missing: {server} answered 404 Not Found"}},
      {"a redirect and a 200 with a Location",
       {{"tqssr", a302},
        {"tqsss", a200Moved},
        {"ttrrr", a302},
        {"trttq", a302},
        {"trttt", a302},
        {"tsqqq", a302}},
       3,
       "6 tiles requested, 0 drawn",
       {"5 of 6 tiles missing: {server} answered 302 Found",
        "1 of 6 tiles missing: {server} answered 200 OK with a Location header"}},
      {"the peer's phrase is shown printable only",
       {{"tqssr", aOdd}, {"tqsss", aOdd}, {"ttrrr", aOdd}, {"trttq", aOdd}, {"trttt", aOdd}, {"tsqqq", aOdd}},
       3,
       "6 tiles requested, 0 drawn",
       {"6 of 6 tiles missing: {server} answered 418 I'm a ?teapot"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer server([&](const std::string& request) {
      const auto answer = row.answers.find(RequestedKey(request));
      return ScriptedAnswer{answer == row.answers.end() ? Answer200(tile) : answer->second};
    });
    // Each row writes a new name: a picture of no tile would not replace the last row's.
    fs::remove(Output());
    const ProgramResult r = Render({"--preset", "1", "--output", Output().string()}, server.HostPort());
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, "level 16 (zoom 4), 315x473 pixels, " + std::string(row.line) + "\n");
    std::string expected;
    for (const std::string& reason : row.reasons)
      expected += "satview: " + ReplaceServer(reason, "tile server " + server.HostPort()) + "\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_TRUE(fs::exists(Output()));
  }
}

// Fetching ahead on several connections, or through the cache, keeps the
// reasons of missing tiles: the same lines as the one-by-one fill.
TEST_F(RenderCommand, FastFillsSayWhyTilesAreMissing) {
  const std::string tile = SolidTile(0x2050E0);
  ScriptedPeer server([&](const std::string& request) {
    return ScriptedAnswer{RequestedKey(request) == "trttq" ? Answer404() : Answer200(tile)};
  });
  const std::vector<std::vector<std::string>> modes = {{"--fast"}, {}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.empty() ? "one by one" : mode[0]);
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"--preset", "1", "--output", Output().string()});
    const ProgramResult r = Render(args, server.HostPort());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 5 drawn\n");
    EXPECT_EQ(r.err, "satview: 1 of 6 tiles missing: tile server " + server.HostPort() +
                         " answered 404 Not Found\n");
  }
}

// A template's service may answer anything: an answer that is not a tile
// image is a missing tile with its reason, one by one and fetched ahead alike;
// status 3 only when no tile at all was drawn.
TEST_F(RenderCommand, ATemplatesAnswerThatIsNoImageIsAMissingTile) {
  const std::string tile = SolidTile(0x2050E0);
  const std::string page = Answer200("<html>busy</html>", "text/html");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool everyTile;  // every answer is the page, else only tqsss's
    const char* out;
    const char* count;
    int status;
  };
  const Row rows[] = {
      {"one page, one by one", {}, false, "6 tiles requested, 5 drawn", "1 of 6", 0},
      {"one page, fetched ahead", {"--fast"}, false, "6 tiles requested, 5 drawn", "1 of 6", 0},
      {"only pages", {}, true, "6 tiles requested, 0 drawn", "6 of 6", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer server([&](const std::string& request) {
      return ScriptedAnswer{row.everyTile || RequestedKey(request) == "tqsss" ? page : Answer200(tile)};
    });
    std::map<std::string, std::string> env = Environment("");
    env["SATVIEW_TILE_URL"] = "http://" + server.HostPort() + "/kh?n=404&v=9&t={q}";
    // Each row writes a new name: a picture of no tile would not replace the last row's.
    fs::remove(Output());
    std::vector<std::string> argv{SATVIEW_EXECUTABLE, "render"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    argv.insert(argv.end(), {"--preset", "1", "--output", Output().string()});
    const ProgramResult r = RunProgram(argv, env, dir_.Path());
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, "level 16 (zoom 4), 315x473 pixels, " + std::string(row.out) + "\n");
    EXPECT_EQ(r.err, "satview: " + std::string(row.count) + " tiles missing: tile server " +
                         server.HostPort() +
                         " answered 200 with a body that is not a tile image (Content-Type 'text/html')\n");
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(Output().string()), "PNG"));
    // tqsss covers the picture's west side below its first tile row.
    EXPECT_EQ(image.pixel(10, 200) & 0xFFFFFF, 0xFFFFFFu);
    if (!row.everyTile) {
      EXPECT_NEAR(qBlue(image.pixel(200, 200)), 0xE0, 3);
    }
  }
}

// An error that ends the fill is followed by the tile it came from, whether
// it came while loading the tile or while drawing it.
TEST_F(RenderCommand, AFillErrorNamesItsTile) {
  const std::string tile = SolidTile(0x2050E0);
  struct Row {
    const char* name;
    std::string key;
    std::string answer;
    const char* error;
  };
  const Row rows[] = {
      {"not a JPEG, at the first tile", "tqssr", Answer200("GIF89a"), "Erreur JPEG #53."},
      {"an empty body, at the last tile", "tsqqq", Answer200(""), "Erreur JPEG #42."},
      {"a PNG body without a URL template", "ttrrr", Answer200(std::string("\x89PNG\r\n\x1a\n", 8) + "rest"),
       "Erreur JPEG #53."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer server([&](const std::string& request) {
      return ScriptedAnswer{RequestedKey(request) == row.key ? row.answer : Answer200(tile)};
    });
    const ProgramResult r = Render({"--preset", "1", "--output", Output().string()}, server.HostPort());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "satview: " + std::string(row.error) + "\nsatview: in tile " + row.key +
                         " from http://" + server.HostPort() + "/kh?n=404&v=9&t=" + row.key + "\n");
  }
}

// The tile named is the one that failed however the fill was planned: at a
// zoom of the user's choice, or placed in a GeoTIFF, whose tiles come in
// another order than the painter's.
TEST_F(RenderCommand, AFillErrorNamesItsTileAtAChosenZoomAndInAGeoTiff) {
  const std::string tile = SolidTile(0x2050E0);
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  const std::string tiff = (Output().parent_path() / "picture.tif").string();
  const Row rows[] = {
      {"--zoom", {"--preset", "1", "--zoom", "4", "--output", Output().string()}},
      {"a GeoTIFF", {"--preset", "1", "--output", tiff}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::mutex mutex;
    int answered = 0;
    std::string failed;
    ScriptedPeer server([&](const std::string& request) {
      std::lock_guard lock(mutex);
      if (++answered != 3) return ScriptedAnswer{Answer200(tile)};
      failed = RequestedKey(request);
      return ScriptedAnswer{Answer200("GIF89a")};
    });
    const ProgramResult r = Render(row.args, server.HostPort());
    EXPECT_EQ(r.status, 1);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(r.err, "satview: Erreur JPEG #53.\nsatview: in tile " + failed + " from http://" +
                         server.HostPort() + "/kh?n=404&v=9&t=" + failed + "\n");
  }
}

// The environment for a render through a proxy (no credentials when username
// is empty; the password only ever in the environment).
std::map<std::string, std::string> ProxyEnvironment(std::map<std::string, std::string> env,
                                                    uint16_t proxyPort, const std::string& username = "",
                                                    const std::string& password = "") {
  env["SATVIEW_PROXY_SERVER"] = "127.0.0.1";
  env["SATVIEW_PROXY_PORT"] = std::to_string(proxyPort);
  if (!username.empty()) env["SATVIEW_PROXY_USERNAME"] = username;
  if (!password.empty()) env["SATVIEW_PROXY_PASSWORD"] = password;
  return env;
}

// Why no tile came, the way a user meets it: each case leaves every tile
// missing, writes the white picture and exits 3, with one line that says why.
TEST_F(RenderCommand, EveryTileMissingSaysWhy) {
  TinyproxyProcess proxy;
  ScriptedTileSource server([](const std::string&) { return std::string(); });
  const std::string proxyName = "proxy 127.0.0.1:" + std::to_string(proxy.Port());
  const uint16_t closed = FreeLoopbackPort();
  const std::vector<std::string> args = {"--preset", "1", "--output", Output().string()};
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string reason;
  };
  const Row rows[] = {
      {"404 from the tile server through the proxy",
       ProxyEnvironment(Environment(server.HostPort()), proxy.Port(), proxy.Username(), proxy.Password()),
       "tile server " + server.HostPort() + " answered 404 Not Found"},
      {"a wrong password (this proxy answers 401)",
       ProxyEnvironment(Environment(server.HostPort()), proxy.Port(), proxy.Username(),
                        "not-" + proxy.Password()),
       proxyName + " answered 401 Unauthorized (check ProxyUsername and ProxyPassword)"},
      {"a proxy nobody listens on",
       ProxyEnvironment(Environment(server.HostPort()), closed, proxy.Username(), proxy.Password()),
       "proxy 127.0.0.1:" + std::to_string(closed) + " refused the connection"},
      {"a tile server name that cannot resolve", Environment("tiles.invalid"),
       "tile server tiles.invalid:80: cannot resolve tiles.invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row writes a new name: a picture of no tile would not replace the last row's.
    fs::remove(Output());
    const ProgramResult r = RunProgram(
        [&] {
          std::vector<std::string> argv{SATVIEW_EXECUTABLE, "render"};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
        }(),
        row.env, dir_.Path());
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 0 drawn\n");
    EXPECT_EQ(r.err, "satview: 6 of 6 tiles missing: " + row.reason + "\n");
    EXPECT_EQ(r.err.find(proxy.Password()), std::string::npos);
    EXPECT_EQ(r.err.find(proxy.Username()), std::string::npos);
    EXPECT_TRUE(fs::exists(Output()));
  }
}

// Through squid asking for NTLM, as a user sets it: ProxyAuth=ntlm draws every
// tile; Basic leaves every tile missing after one refused login, with a reason
// that says what to set.
TEST_F(RenderCommand, ThroughSquidAskingForNtlm) {
  ScriptedTileSource source([](const std::string&) { return SolidTile(0x2050E0); });
  const std::string username = "u" + RandomToken(8);
  const std::string password = RandomToken(20);
  struct Row {
    const char* auth;
    int status;
    std::string drawn;
    std::string err;  // "{proxy}": squid's host and port
    int denied;       // TCP_DENIED/407 lines in squid's log
  };
  const Row rows[] = {
      {"ntlm", 0, "6 drawn", "", 1},
      {"basic", 3, "0 drawn",
       "satview: 6 of 6 tiles missing: proxy {proxy} answered 407 Proxy Authentication Required: the proxy "
       "asks for "
       "NTLM; set ProxyAuth=ntlm\n",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.auth);
    SquidNtlmProcess squid;
    std::map<std::string, std::string> env =
        ProxyEnvironment(Environment(""), squid.Port(), username, password);
    env["SATVIEW_TILE_URL"] = "http://" + source.HostPort() + "/kh?n=404&v=9&t={q}";
    env["SATVIEW_PROXY_AUTH"] = row.auth;
    fs::remove(Output());
    const ProgramResult r = RunProgram(
        {SATVIEW_EXECUTABLE, "render", "--preset", "1", "--output", Output().string()}, env, dir_.Path());
    squid.Stop();
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, " + row.drawn + "\n");
    std::string err = row.err;
    if (const size_t at = err.find("{proxy}"); at != std::string::npos) err.replace(at, 7, squid.HostPort());
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.err.find(password), std::string::npos);
    const std::string log = squid.ReadLog("access.log");
    int denied = 0;
    for (size_t at = log.find("TCP_DENIED/407"); at != std::string::npos;
         at = log.find("TCP_DENIED/407", at + 1))
      ++denied;
    EXPECT_EQ(denied, row.denied) << log;
  }
}

// A proxy that answers every tile, each after a second, is slow but not dead:
// all twenty tiles are drawn. The program runs on a fast clock, so the
// proxy's second is a second of the program's time.
TEST_F(RenderCommand, ASlowProxyDeliversEveryTile) {
  const std::string tile = SolidTile(0x2050E0);
  ScriptedPeer proxy([&](const std::string&) {
    std::this_thread::sleep_for(OnFastClock(std::chrono::seconds(1)));
    return ScriptedAnswer{Answer200(tile)};
  });
  const ProgramResult r = RunProgram(
      {SATVIEW_EXECUTABLE, "render", "--preset", "1", "--size", "500x700", "--output", Output().string()},
      WithFastClock(ProxyEnvironment(Environment("tiles.invalid"), proxy.Port())), dir_.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "level 15 (zoom 5), 467x700 pixels, 20 tiles requested, 20 drawn\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(proxy.Connections(), 20u);
}

// A proxy that takes the connection and never answers costs one exchange
// bound (30 s), not one per tile: the fill's other requests go nowhere. The
// program runs on a fast clock, so that its 30 s pass in about one.
TEST_F(RenderCommand, ANeverAnsweringProxyCostsOneBound) {
  ScriptedAnswer silent;
  silent.never_answer = true;
  ScriptedPeer proxy(silent);
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult r = RunProgram(
      {SATVIEW_EXECUTABLE, "render", "--preset", "1", "--size", "500x700", "--output", Output().string()},
      WithFastClock(ProxyEnvironment(Environment("tiles.invalid"), proxy.Port())), dir_.Path());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, OnFastClock(std::chrono::seconds(30 + 2)) + std::chrono::seconds(5));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "level 15 (zoom 5), 467x700 pixels, 20 tiles requested, 0 drawn\n");
  const std::string name = "127.0.0.1:" + std::to_string(proxy.Port());
  EXPECT_EQ(r.err, "satview: 1 of 20 tiles missing: proxy " + name +
                       ": timed out after 30 s waiting for the answer\n"
                       "satview: 19 of 20 tiles missing: skipped: " +
                       name + " did not answer earlier in this fill\n");
  EXPECT_EQ(proxy.Connections(), 1u);
}

TEST_F(RenderCommand, AnOutputDirectoryThatDoesNotExistIsAnError) {
  ScriptedTileSource source([](const std::string&) { return std::string(); });
  const fs::path missing = dir_.Path() / "missing";
  const ProgramResult r =
      Render({"--preset", "1", "--output", (missing / "p.png").string()}, source.HostPort());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "satview: cannot write into '" + missing.string() + "': No such file or directory.\n");
  EXPECT_TRUE(source.Keys().empty());
}

TEST_F(RenderCommand, ShowsProgressOnlyOnATerminal) {
  const std::string tile = SolidTile(0x2050E0);
  ScriptedTileSource source([&](const std::string&) { return tile; });
  const ProgramResult r =
      RunProgramWithTerminal({SATVIEW_EXECUTABLE, "render", "--preset", "1", "--output", Output().string()},
                             Environment(source.HostPort()), dir_.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 6 drawn\n");
  EXPECT_NE(r.err.find("tiles 0 of 6, 0 drawn"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tiles 6 of 6, 6 drawn"), std::string::npos) << r.err;
  // While tiles remain, the time left; at the end the line is blanked out.
  EXPECT_NE(r.err.find("tiles 1 of 6, 1 drawn, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("s left"), std::string::npos) << r.err;
  const std::string last = "tiles 6 of 6, 6 drawn";
  EXPECT_TRUE(r.err.ends_with("\r" + std::string(last.size(), ' ') + "\r")) << r.err;
  EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
}

// Without any display and with every Qt log category switched on, the render
// still says nothing on standard error: no application object, no platform
// plugin, nothing of Qt runs. satview-render, linked without Qt, writes the
// very same file.
TEST_F(RenderCommand, NeedsNoDisplayAndNoQt) {
  const std::string tile = SolidTile(0x2050E0);
  ScriptedTileSource source([&](const std::string&) { return tile; });
  std::map<std::string, std::string> env = Environment(source.HostPort());
  env["QT_LOGGING_RULES"] = "*=true";
  env["QT_FORCE_STDERR_LOGGING"] = "1";
  ASSERT_FALSE(env.contains("DISPLAY"));
  ASSERT_FALSE(env.contains("WAYLAND_DISPLAY"));
  ASSERT_FALSE(env.contains("QT_QPA_PLATFORM"));
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    fs::path output;
  };
  const Row rows[] = {
      {"satview render", {SATVIEW_EXECUTABLE, "render"}, dir_.Path() / "out" / "a.png"},
      {"satview-render", {SATVIEW_RENDER_EXECUTABLE}, dir_.Path() / "out" / "b.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> argv = row.argv;
    argv.insert(argv.end(), {"--preset", "2", "--output", row.output.string()});
    const ProgramResult r = RunProgram(argv, env, dir_.Path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.err.find("QStandardPaths"), std::string::npos);
    EXPECT_EQ(r.err.find("XKB"), std::string::npos);
    EXPECT_EQ(r.out, "level 1 (zoom 19), 521x389 pixels, 20 tiles requested, 20 drawn\n");
  }
  EXPECT_EQ(FileContent(rows[0].output), FileContent(rows[1].output));
  EXPECT_FALSE(FileContent(rows[0].output).empty());

  // The program of its own loads no Qt library at all.
  const ProgramResult ldd =
      RunProgram({"/usr/bin/ldd", SATVIEW_RENDER_EXECUTABLE}, {{"PATH", "/usr/bin:/bin"}}, dir_.Path());
  ASSERT_EQ(ldd.status, 0) << ldd.err;
  EXPECT_NE(ldd.out.find("libpng"), std::string::npos) << ldd.out;
  EXPECT_EQ(ldd.out.find("libQt"), std::string::npos) << ldd.out;
}

// Whatever stands at the output's name, an export that cannot replace it
// says so before the first tile is asked for and leaves nothing behind.
TEST_F(RenderCommand, AnOutputThatCannotBeReplacedFailsBeforeTheFill) {
  ScriptedTileSource source([](const std::string&) { return SolidTile(0x2050E0); });
  const fs::path folder = dir_.Path() / "out" / "folder.png";
  fs::create_directory(folder);
  const fs::path fifo = dir_.Path() / "out" / "fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path worldFolder = dir_.Path() / "out" / "w.pgw";
  fs::create_directory(worldFolder);
  const fs::path readOnly = dir_.Path() / "ro";
  fs::create_directory(readOnly);
  chmod(readOnly.c_str(), 0500);
  struct TRow {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<TRow> rows = {
      {"a folder",
       {"--output", folder.string()},
       "satview: cannot write '" + folder.string() + "': it is a folder.\n"},
      {"a FIFO",
       {"--output", fifo.string()},
       "satview: cannot write '" + fifo.string() +
           "': it is a FIFO; only a regular file is replaced, or - for standard output.\n"},
      {"a folder where the world file goes",
       {"--world-file", "--output", (dir_.Path() / "out" / "w.png").string()},
       "satview: cannot write '" + worldFolder.string() + "': it is a folder.\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args{"--preset", "1"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ProgramResult r = Render(args, source.HostPort());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(source.Keys().empty());
    std::vector<std::string> left = OutputDirectory();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"fifo.png", "folder.png", "w.pgw"}));
  }
  // Root may write anywhere; the check is the same access() the rename needs.
  if (access(readOnly.c_str(), W_OK) != 0) {
    const ProgramResult r =
        Render({"--preset", "1", "--output", (readOnly / "p.png").string()}, source.HostPort());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "satview: cannot write into '" + readOnly.string() + "': Permission denied.\n");
    EXPECT_TRUE(source.Keys().empty());
  }
}

TEST_F(RenderCommand, DashWritesThePngToStandardOutput) {
  const std::string tile = SolidTile(0x2050E0);
  ScriptedTileSource source([&](const std::string&) { return tile; });
  const ProgramResult r = Render({"--preset", "1", "--output", "-"}, source.HostPort());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 6 drawn\n");
  QImage image;
  ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(r.out.data()), static_cast<int>(r.out.size()),
                                 "PNG"));
  EXPECT_EQ(image.width(), 315);
  EXPECT_EQ(image.height(), 473);
  EXPECT_NEAR(qBlue(image.pixel(150, 200)), 0xE0, 3);
  EXPECT_TRUE(OutputDirectory().empty());
  EXPECT_FALSE(fs::exists(dir_.Path() / "-"));
}

// An export stopped by SIGINT or SIGTERM takes its temporary file with it
// and ends with the shell's status for the signal.
TEST_F(RenderCommand, ASignalDuringAnExportRemovesItsTemporaryFile) {
  const std::string tile = SolidTile(0x2050E0);
  ScriptedTileSource source([&](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return tile;
  });
  const struct {
    int signal;
    int status;
  } rows[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal);
    // env -i: the child sees only the clean environment of the other tests.
    std::vector<std::string> argv{"/usr/bin/env", "-i"};
    for (const auto& [name, value] : Environment(source.HostPort())) argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {SATVIEW_EXECUTABLE, "render", "--preset", "1", "--size", "500x700", "--output",
                             (dir_.Path() / "out" / "p.tif").string()});
    ChildProcess child(argv, dir_.Path() / "child.log");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (OutputDirectory().empty() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(OutputDirectory().size(), 1u);
    EXPECT_TRUE(OutputDirectory()[0].starts_with("p.tif.tmp.")) << OutputDirectory()[0];
    while (source.Keys().empty() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kill(child.Pid(), row.signal), 0);
    while (child.Running() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(child.ExitStatus(), row.status);
    EXPECT_TRUE(OutputDirectory().empty());
  }
}

// A cache that cannot be written (here every file is held to 16 kB, as on a
// nearly full disk; the limit passes to the program) costs the storing, not
// the picture: one line says why.
TEST_F(RenderCommand, ACacheThatCannotBeWrittenIsOneLineNotAFailure) {
  const std::string tile = SolidTile(0x2050E0);
  ScriptedTileSource source([&](const std::string&) { return tile; });
  std::map<std::string, std::string> env = Environment(source.HostPort());
  env["SATVIEW_CACHE"] = (dir_.Path() / "cache").string();
  ProgramResult r;
  {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = 16 << 10;
    setrlimit(RLIMIT_FSIZE, &limit);
    r = RunProgram({SATVIEW_EXECUTABLE, "render", "--preset", "1", "--fast", "--output", Output().string()},
                   env, dir_.Path());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "level 16 (zoom 4), 315x473 pixels, 6 tiles requested, 6 drawn\n");
  EXPECT_TRUE(r.err.starts_with("satview: tile cache '" + (dir_.Path() / "cache").string())) << r.err;
  EXPECT_TRUE(r.err.ends_with("; the fill went on without storing tiles.\n")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(OutputDirectory(), std::vector<std::string>{"picture.png"});
}

}  // namespace
}  // namespace satview::test
