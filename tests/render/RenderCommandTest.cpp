#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/render/TestTiles.h"
#include "tests/support/Processes.h"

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

// The option errors themselves are tested in-process (tests/app); this pins
// what the program does with one: status 2, the message, the whole usage text.
TEST_F(RenderCommand, ABadArgumentIsAUsageError) {
  ScriptedTileSource source([](const std::string&) { return std::string(); });
  const ProgramResult r = Render({"--preset", "0", "--output=" + Output().string()}, source.HostPort());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "satview render: --preset needs 1, 2 or 3, got '0'\n"
            "usage: satview render (--preset N | --area W,S,E,N) [--size WxH] --output FILE.png\n"
            "       [--world-file] [--band-rows N] [--fast] [--offline]\n"
            "  --preset N      1 \"Afrique occidentale\", 2 \"Tour Eiffel\", 3 \"Maxi Zoom Tour Eiffel\"\n"
            "  --area W,S,E,N  west, south, east, north in degrees, West < East and South < North\n"
            "  --size WxH      space for the picture in pixels, each side 1..100000 (default 521x473);\n"
            "                  the picture takes the area's shape within it\n"
            "  --output FILE   the picture to write, replaced whole or not at all: a GeoTIFF\n"
            "                  (WGS 84) when FILE ends in .tif or .tiff, else a PNG\n"
            "  --world-file    with a PNG, also write FILE.pgw and FILE.prj (WGS 84)\n"
            "  --band-rows N   fill and write N rows at a time (default: as many as fit in\n"
            "                  64 MB); the picture is the same for every N\n"
            "  --fast          8 connections at once, no pause after each tile, tile cache on,\n"
            "                  each unless a setting says otherwise\n"
            "  --offline       draw only tiles from the cache and say how many it lacked\n"
            "The settings come from the settings file, the environment and the settings\n"
            "flags, as for the window.\n");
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

// Successful runs: the line printed, the picture written, nothing on a
// standard error that is not a terminal.
TEST_F(RenderCommand, WritesThePictureAndSaysWhatItDid) {
  const uint32_t blue = 0x2050E0;
  const std::string tile = SolidTile(blue);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool tilesArrive;
    const char* line;
    int width, height;
  };
  const Row rows[] = {
      {"preset 1", {"--preset", "1"}, true, "level 16, 315x473 pixels, 6 tiles requested, 6 drawn",
       315, 473},
      {"no tile arrives", {"--preset", "1"}, false,
       "level 16, 315x473 pixels, 6 tiles requested, 0 drawn", 315, 473},
      {"the same area given by its edges", {"--area", "-20,-15,20,30"}, true,
       "level 16, 315x473 pixels, 6 tiles requested, 6 drawn", 315, 473},
      {"a smaller space", {"--preset", "1", "--size", "100x100"}, true,
       "level 18, 67x100 pixels, 4 tiles requested, 4 drawn", 67, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedTileSource source(
        [&](const std::string&) { return row.tilesArrive ? tile : std::string(); });
    // An older picture is replaced.
    std::ofstream(Output()) << "old picture";
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--output", Output().string()});
    const ProgramResult r = Render(args, source.HostPort());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(row.line) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(OutputDirectory(), std::vector<std::string>{"picture.png"});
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
  EXPECT_EQ(r.err, "satview: Erreur JPEG #53.\n");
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
    bool blue;
  };
  const Row rows[] = {
      {"offline, empty cache", {"--offline"}, 0,
       "level 16, 315x473 pixels, 6 tiles requested, 0 drawn\noffline: 6 of the tiles were not in the cache\n",
       false},
      {"fast", {"--fast"}, 6, "level 16, 315x473 pixels, 6 tiles requested, 6 drawn\n", true},
      {"offline, filled cache", {"--offline"}, 0,
       "level 16, 315x473 pixels, 6 tiles requested, 6 drawn\noffline: 0 of the tiles were not in the cache\n",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = source.Keys().size();
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--preset", "1", "--output", Output().string()});
    const ProgramResult r = Render(args, source.HostPort());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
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
  const ProgramResult r = Render({"--fast", "--preset", "1", "--output", Output().string()}, source.HostPort());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(files[0].filename().string()), std::string::npos) << r.err;
  EXPECT_EQ(fs::file_size(files[0]), 100u);
}

TEST_F(RenderCommand, AnOutputDirectoryThatDoesNotExistIsAnError) {
  ScriptedTileSource source([](const std::string&) { return std::string(); });
  const fs::path missing = dir_.Path() / "missing";
  const ProgramResult r =
      Render({"--preset", "1", "--output", (missing / "p.png").string()}, source.HostPort());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "satview: cannot write into '" + missing.string() +
                       "': No such file or directory.\n");
  EXPECT_TRUE(source.Keys().empty());
}

TEST_F(RenderCommand, ShowsProgressOnlyOnATerminal) {
  const std::string tile = SolidTile(0x2050E0);
  ScriptedTileSource source([&](const std::string&) { return tile; });
  const ProgramResult r = RunProgramWithTerminal(
      {SATVIEW_EXECUTABLE, "render", "--preset", "1", "--output", Output().string()},
      Environment(source.HostPort()), dir_.Path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "level 16, 315x473 pixels, 6 tiles requested, 6 drawn\n");
  EXPECT_NE(r.err.find("tiles 0 of 6, 0 drawn"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tiles 6 of 6, 6 drawn"), std::string::npos) << r.err;
  // While tiles remain, the time left; at the end the line is blanked out.
  EXPECT_NE(r.err.find("tiles 1 of 6, 1 drawn, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("s left"), std::string::npos) << r.err;
  const std::string last = "tiles 6 of 6, 6 drawn";
  EXPECT_TRUE(r.err.ends_with("\r" + std::string(last.size(), ' ') + "\r")) << r.err;
  EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
}

std::string FileContent(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    EXPECT_EQ(r.out, "level 1, 521x389 pixels, 20 tiles requested, 20 drawn\n");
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

}  // namespace
}  // namespace satview::test
