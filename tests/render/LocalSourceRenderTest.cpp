// satview render from local sources, against GDAL's own tiles: a gdal2tiles
// folder (XYZ and TMS), the same tiles in an MBTiles file, an MBTiles file
// GDAL wrote itself and satview's own cache. Each picture is compared with
// the one the tile server gives of the same tiles over HTTP.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/picture/PictureReaders.h"
#include "tests/support/GdalFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace satview::test {
namespace {

namespace fs = std::filesystem;

// One SQL statement's single integer answer.
int QueryInt(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  int value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    value = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

// Europe cut from the world picture (-10..30 E, 35..60 N), cut into tiles by
// GDAL's programs.
class TFixtures {
 public:
  TFixtures() {
    const fs::path& d = dir_.Path();
    const fs::path raster = d / "europe-4326.tif";
    CutEuropeFromTheWorldPicture(raster, d);
    Tms = d / "tms";
    RunTool({"/usr/bin/gdal2tiles.py", "-q", "-z", "2-5", "-w", "none", "--processes=1", raster.string(),
             Tms.string()},
            d);
    Xyz = d / "xyz";
    RunTool({"/usr/bin/gdal2tiles.py", "-q", "--xyz", "-z", "2-5", "-w", "none", "--processes=1",
             raster.string(), Xyz.string()},
            d);
    // The TMS folder's tiles in an MBTiles file, as tile tools pack them:
    // its rows are the folder's own numbers.
    TmsMBTiles = d / "tms.mbtiles";
    PackTmsFolder(Tms, TmsMBTiles);
    // GDAL's own MBTiles writer, with JPEG tiles and overviews.
    GdalMBTiles = d / "gdal.mbtiles";
    RunTool({"/usr/bin/gdal_translate", "-q", "-of", "MBTiles", "-co", "TILE_FORMAT=JPEG", raster.string(),
             GdalMBTiles.string()},
            d);
    RunTool({"/usr/bin/gdaladdo", "-q", "-r", "average", GdalMBTiles.string(), "2", "4"}, d);
  }

  const fs::path& Dir() const { return dir_.Path(); }
  fs::path Tms, Xyz, TmsMBTiles, GdalMBTiles;

 private:
  TempDir dir_;
};

const TFixtures& Fixtures() {
  static const TFixtures fixtures;
  return fixtures;
}

class LocalSourceRender : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Environment(const std::string& tileUrl) const {
    return {
        {"HOME", (dir_.Path() / "home").string()},
        {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
        {"PATH", "/usr/bin:/bin"},
        {"SATVIEW_TILE_URL", tileUrl},
        {"SATVIEW_TILE_PAUSE_MS", "0"},
    };
  }

  ProgramResult Render(const std::string& tileUrl, std::vector<std::string> args,
                       std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), {SATVIEW_EXECUTABLE, "render"});
    std::map<std::string, std::string> env = Environment(tileUrl);
    env.insert(extra.begin(), extra.end());
    return RunProgram(args, env, dir_.Path());
  }

  TempDir dir_;
};

// One picture per way to the same tiles.
struct TWay {
  std::string Name;
  std::string TileUrl;
  std::vector<std::string> Extra;  // more render arguments
};

// Renders each way to the same area and zoom into name.EXT and checks that
// every picture holds the same pixels as the first, with tiles drawn.
void ExpectSamePictures(
    const std::vector<TWay>& ways, const std::string& area, int zoom, const char* ext, const fs::path& out,
    const std::function<ProgramResult(const TWay&, const std::vector<std::string>&)>& render) {
  std::optional<TReadPicture> first;
  std::string firstSummary;
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.Name + " " + way.TileUrl);
    const fs::path file = out / (way.Name + ext);
    std::vector<std::string> args{"--area", area, "--zoom", std::to_string(zoom), "--output", file.string()};
    args.insert(args.end(), way.Extra.begin(), way.Extra.end());
    const ProgramResult r = render(way, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const TReadPicture picture = std::string(ext) == ".png" ? ReadPng(file) : ReadTiff(file);
    ASSERT_TRUE(picture.Ok) << picture.Error;
    // The summary: "level L, WxH pixels, N tiles requested, N drawn".
    const std::string summary = r.out.substr(r.out.find("level "));
    if (!first) {
      first = picture;
      firstSummary = summary;
      EXPECT_EQ(summary.find(" 0 drawn"), std::string::npos) << summary;
      EXPECT_GT(std::set<uint32_t>(picture.Pixels.begin(), picture.Pixels.end()).size(), 1000u);
      std::printf("  %s: %s", way.Name.c_str(), summary.c_str());
      continue;
    }
    EXPECT_EQ(summary, firstSummary);
    ASSERT_EQ(picture.Width, first->Width);
    ASSERT_EQ(picture.Height, first->Height);
    size_t differing = 0;
    for (size_t i = 0; i < picture.Pixels.size(); ++i) differing += picture.Pixels[i] != first->Pixels[i];
    EXPECT_EQ(differing, 0u) << "of " << picture.Pixels.size() << " pixels";
  }
}

// gdal2tiles' tiles read from its XYZ and TMS folders, from an MBTiles file
// of them (also with several connections), and from satview's own cache of
// them, give the picture the tile server gives of the same folder or file
// over HTTP: painted PNGs and sampled GeoTIFFs alike.
TEST_F(LocalSourceRender, FoldersAndMBTilesGiveThePicturesOfTheHttpRoute) {
  const TFixtures& f = Fixtures();
  TileServerProcess folderServer(SATVIEW_TILESERVER, {"--tiles", f.Tms.string(), "--tms"});
  TileServerProcess fileServer(SATVIEW_TILESERVER, {"--mbtiles", f.TmsMBTiles.string()});
  const fs::path cache = dir_.Path() / "cache";
  const fs::path localCache = dir_.Path() / "local-cache";
  const auto http = [](const TileServerProcess& server) {
    return server.BaseUrl() + "/tiles/{z}/{x}/{y}.png";
  };
  const std::vector<TWay> ways = {
      {"http-tiles", http(folderServer), {}},
      {"xyz-folder", "file://" + f.Xyz.string() + "/{z}/{x}/{y}.png", {}},
      {"tms-folder", "file://" + f.Tms.string() + "/{z}/{x}/{-y}.png", {}},
      {"mbtiles", "mbtiles://" + f.TmsMBTiles.string(), {}},
      {"mbtiles-fast", "mbtiles://" + f.TmsMBTiles.string(), {"--fast"}},
      {"tms-folder-fast-offline", "file://" + f.Tms.string() + "/{z}/{x}/{-y}.png", {"--fast", "--offline"}},
      {"http-mbtiles", http(fileServer), {}},
      // Fills satview's cache, read next as an MBTiles file.
      {"http-cached", http(folderServer), {"--fast"}},
      {"satview-cache", "", {}},
  };
  const auto cacheFile = [&] {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(cache))
      if (entry.path().extension() == ".mbtiles") files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path("/none") : files.front();
  };
  const auto render = [&](const TWay& way, const std::vector<std::string>& args) {
    if (way.Name == "http-cached") return Render(way.TileUrl, args, {{"SATVIEW_CACHE", cache.string()}});
    if (way.Name == "satview-cache") return Render("mbtiles://" + cacheFile().string(), args);
    // A local source ignores the cache it is given.
    if (way.TileUrl.rfind("http", 0) != 0)
      return Render(way.TileUrl, args, {{"SATVIEW_CACHE", localCache.string()}});
    return Render(way.TileUrl, args);
  };
  const fs::path out = dir_.Path() / "out";
  fs::create_directories(out);
  ExpectSamePictures(ways, "-8,37,28,58", 4, ".png", out, render);
  EXPECT_FALSE(fs::exists(localCache));
  // The cache holds every tile of the fill, all of zoom 4 in the cut.
  EXPECT_EQ(QueryInt(cacheFile(), "SELECT count(*) FROM tiles"),
            QueryInt(f.TmsMBTiles, "SELECT count(*) FROM tiles WHERE zoom_level = 4"));
  const std::vector<TWay> exports = {ways[0], ways[1], ways[2], ways[3]};
  ExpectSamePictures(exports, "-5,40,20,55", 5, ".tif", out, render);
}

// GDAL's own MBTiles file (JPEG tiles, overviews added by gdaladdo), read
// directly and through the tile server, at its full and an overview zoom.
TEST_F(LocalSourceRender, AnMBTilesFileGdalWroteGivesThePictureOfTheHttpRoute) {
  const TFixtures& f = Fixtures();
  TileServerProcess server(SATVIEW_TILESERVER, {"--mbtiles", f.GdalMBTiles.string()});
  const int top = QueryInt(f.GdalMBTiles, "SELECT max(zoom_level) FROM tiles");
  const int bottom = QueryInt(f.GdalMBTiles, "SELECT min(zoom_level) FROM tiles");
  ASSERT_GT(top, bottom);
  const std::vector<TWay> ways = {
      // Stored JPEG tiles are served as they are.
      {"http", server.BaseUrl() + "/tiles/{z}/{x}/{y}.jpg", {}},
      {"mbtiles", "mbtiles://" + f.GdalMBTiles.string(), {}},
  };
  const auto render = [&](const TWay& way, const std::vector<std::string>& args) {
    return Render(way.TileUrl, args);
  };
  for (const int zoom : {top, bottom}) {
    SCOPED_TRACE("zoom " + std::to_string(zoom));
    const fs::path out = dir_.Path() / ("out" + std::to_string(zoom));
    fs::create_directories(out);
    ExpectSamePictures(ways, "-6,38,26,57", zoom, ".png", out, render);
  }
}

// GDAL writes the zooms its MBTiles file holds into the metadata: a picture
// that wants deeper tiles draws the deepest ones enlarged, every tile drawn
// and none missing, where without the metadata each tile would be missing.
TEST_F(LocalSourceRender, PastAGdalMBTilesFilesDeepestZoomItsTilesAreEnlarged) {
  const TFixtures& f = Fixtures();
  const int top = QueryInt(f.GdalMBTiles, "SELECT max(zoom_level) FROM tiles");
  ASSERT_EQ(QueryInt(f.GdalMBTiles, "SELECT CAST(value AS INTEGER) FROM metadata WHERE name = 'maxzoom'"),
            top);
  const fs::path out = dir_.Path() / "deeper.png";
  const ProgramResult r =
      Render("mbtiles://" + f.GdalMBTiles.string(),
             {"--area", "-6,38,26,57", "--zoom", std::to_string(top + 2), "--output", out.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // "level L, WxH pixels, N tiles requested, N drawn", at the file's deepest zoom.
  const std::string summary = r.out.substr(r.out.find("level "));
  EXPECT_EQ(summary.rfind("level " + std::to_string(20 - top) + " (zoom " + std::to_string(top) + "),", 0),
            0u)
      << summary;
  const size_t requested = summary.find(" tiles requested, ");
  ASSERT_NE(requested, std::string::npos) << summary;
  const size_t count = summary.rfind(' ', requested - 1) + 1;
  const std::string asked = summary.substr(count, requested - count);
  EXPECT_NE(summary.find(" tiles requested, " + asked + " drawn"), std::string::npos) << summary;
  const TReadPicture picture = ReadPng(out);
  ASSERT_TRUE(picture.Ok) << picture.Error;
  EXPECT_GT(std::set<uint32_t>(picture.Pixels.begin(), picture.Pixels.end()).size(), 1000u);
}

// A local source that cannot be used is refused before the fill (status 2,
// a message naming it, the old picture left as it was, no file made); a
// source that has none of the tiles fills a picture without any (status 3,
// the reason on stderr).
TEST_F(LocalSourceRender, BadSourcesAreRefusedOrSayWhyTilesAreMissing) {
  const fs::path& d = dir_.Path();
  const fs::path missing = d / "missing.mbtiles";
  const fs::path text = d / "notes.txt";
  WriteBytes(text, "these are notes, not tiles\n");
  const fs::path noTable = d / "other.sqlite";
  const fs::path empty = d / "empty.mbtiles";
  for (const auto& [path, sql] :
       {std::pair{noTable, "CREATE TABLE t (a)"},
        std::pair{empty,
                  "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
                  "tile_data BLOB)"}}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const fs::path emptyFolder = d / "empty";
  fs::create_directories(emptyFolder / "4" / "8");
  WriteBytes(emptyFolder / "4" / "8" / "6.png", "not a tile");
  const fs::path bareFolder = d / "bare";
  fs::create_directories(bareFolder);
  const fs::path out = d / "out";
  fs::create_directories(out);
  const fs::path picture = out / "picture.png";
  const std::string old = "the old picture";

  const struct {
    const char* Name;
    std::string TileUrl;
    int Status;
    std::vector<std::string> Says;  // each on stderr
  } rows[] = {
      {"missing MBTiles file",
       "mbtiles://" + missing.string(),
       2,
       {"satview: cannot open MBTiles file '" + missing.string() + "': No such file or directory."}},
      {"a text file",
       "mbtiles://" + text.string(),
       2,
       {"'" + text.string() + "' cannot be read as one (file is not a database)"}},
      {"SQLite without tiles",
       "mbtiles://" + noTable.string(),
       2,
       {"'" + noTable.string() +
        "' cannot be read as one (no such table: tiles): it needs a \"tiles\" table"}},
      {"a folder", "mbtiles://" + d.string(), 2, {"MBTiles file '" + d.string() + "' is not a regular file"}},
      {"a relative folder",
       "file://tiles/{z}/{x}/{y}.png",
       2,
       {"TileUrl file:// takes an absolute path and no host"}},
      {"a tile folder that does not exist",
       "file://" + (d / "nowhere").string() + "/{z}/{x}/{y}.png",
       2,
       {"satview: the tile folder " + (d / "nowhere").string() + " of TileUrl does not exist.\n"}},
      {"a tile folder that is a file",
       "file://" + text.string() + "/{z}/{x}/{y}.png",
       2,
       {"satview: the tile folder " + text.string() + " of TileUrl is not a folder.\n"}},
      {"an empty tile folder",
       "file://" + bareFolder.string() + "/{z}/{x}/{y}.png",
       2,
       {"satview: the tile folder " + bareFolder.string() + " of TileUrl is empty.\n"}},
      {"a token inside a folder's name",
       "file://" + bareFolder.string() + "/z{z}/{x}/{y}.png",
       2,
       {"satview: the tile folder " + bareFolder.string() + " of TileUrl is empty.\n"}},
      {"an MBTiles file without tiles",
       "mbtiles://" + empty.string(),
       3,
       {"satview: 6 of 6 tiles missing: no tile in " + empty.string() + "\n"}},
      {"a folder without tiles",
       "file://" + emptyFolder.string() + "/{z}/{x}/{y}.png",
       3,
       {"satview: 5 of 6 tiles missing: no file " + emptyFolder.string() + "/{z}/{x}/{y}.png\n",
        "satview: 1 of 6 tiles missing: neither JPEG nor PNG: " + emptyFolder.string() +
            "/{z}/{x}/{y}.png\n"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    WriteBytes(picture, old);
    const ProgramResult r =
        Render(row.TileUrl, {"--area", "-10,40,30,55", "--zoom", "4", "--output", picture.string()});
    EXPECT_EQ(r.status, row.Status) << r.out << r.err;
    for (const std::string& says : row.Says) EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    if (row.Status == 2) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(ReadBytes(picture), old);
    } else {
      // Not a tile arrived: the older picture stays.
      EXPECT_NE(r.out.find("6 tiles requested, 0 drawn"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("was left as it was"), std::string::npos) << r.err;
      EXPECT_EQ(ReadBytes(picture), old);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  }
  EXPECT_FALSE(fs::exists(missing));

  // A tile that passes for a JPEG or PNG but does not decode, or is larger
  // than a tile may be, is a missing tile whose reason names the file and the
  // tile's place in the words of files; the fill goes on.
  const std::string png4096 =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x10\0\0\0\x10\0\x08\x02\0\0\0", 29) +
      std::string(4, '\0');
  // A frame header of 4096 x 3000 after the start of image; nothing follows.
  const std::string jpeg4096 =
      std::string("\xFF\xD8\xFF\xC0\0\x11\x08\x0B\xB8\x10\0\x03", 12) + std::string(20, '\x01');
  const std::string wide =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x08\x01\0\0\0\x10\x08\x02\0\0\0", 29) +
      std::string(4, '\0');
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Says;  // after "the tile in FILE (zoom 4, column 8, row 6) "
  } bodies[] = {
      {"a JPEG that does not decode", std::string("\xFF\xD8\xFF\xE0") + std::string(200, 'j'),
       "is not a JPEG or PNG tile (Erreur JPEG #"},
      {"a PNG of 4096 x 4096", png4096, "is 4096 \u00d7 4096 pixels, more than the 2048 a tile may have\n"},
      {"a JPEG of 4096 x 3000", jpeg4096, "is 4096 \u00d7 3000 pixels, more than the 2048 a tile may have\n"},
      {"a PNG of 2049 x 16", wide, "is 2049 \u00d7 16 pixels, more than the 2048 a tile may have\n"},
  };
  const fs::path broken = d / "broken";
  fs::create_directories(broken / "4" / "8");
  const fs::path brokenFile = d / "broken.mbtiles";
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.Name);
    WriteBytes(broken / "4" / "8" / "6.jpg", body.Bytes);
    fs::remove(brokenFile);
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(brokenFile.c_str(), &db), SQLITE_OK);
      sqlite3_exec(
          db,
          "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);",
          nullptr, nullptr, nullptr);
      sqlite3_stmt* insert = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (4, 8, 9, ?)", -1, &insert, nullptr),
                SQLITE_OK);
      sqlite3_bind_blob(insert, 1, body.Bytes.data(), static_cast<int>(body.Bytes.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_finalize(insert);
      sqlite3_close(db);
    }
    const struct {
      std::string TileUrl;
      std::string File;
    } failing[] = {
        {"file://" + broken.string() + "/{z}/{x}/{y}.jpg", (broken / "4" / "8" / "6.jpg").string()},
        {"mbtiles://" + brokenFile.string(), brokenFile.string()},
    };
    for (const auto& row : failing) {
      SCOPED_TRACE(row.TileUrl);
      const ProgramResult r =
          Render(row.TileUrl, {"--area", "-10,40,30,55", "--zoom", "4", "--output", picture.string()});
      EXPECT_EQ(r.status, 3) << r.out << r.err;
      EXPECT_NE(r.err.find("satview: 1 of 6 tiles missing: the tile in " + row.File +
                           " (zoom 4, column 8, row 6) " + body.Says),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("answered"), std::string::npos) << r.err;
    }
  }

  // The window refuses such a file before it opens.
  std::map<std::string, std::string> env = Environment("mbtiles://" + missing.string());
  env["QT_QPA_PLATFORM"] = "offscreen";
  const ProgramResult window = RunProgram({SATVIEW_EXECUTABLE}, env, d);
  EXPECT_EQ(window.status, 2);
  EXPECT_NE(window.err.find("cannot open MBTiles file '" + missing.string() + "'"), std::string::npos)
      << window.err;
}

}  // namespace
}  // namespace satview::test
