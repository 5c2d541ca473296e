// The URLs built from a real server's documents fetch that server's tiles:
// MapProxy, serving a GeoTIFF through MapServer, on loopback, asked for its
// WMTS tiles RESTful and by KVP and for WMS maps of the same tiles; and
// satview's renders from those documents against GDAL's WMTS driver.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fetch/stack/ServiceDocumentFetch.h"
#include "platform/MemoryStream.h"
#include "platform/TileImage.h"
#include "services/WmsCapabilities.h"
#include "services/WmsGetMap.h"
#include "services/WmtsTileUrl.h"
#include "tests/picture/GdalTools.h"
#include "tests/picture/PictureReaders.h"
#include "tests/support/GdalFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace satview {
namespace {

// The limit handed to every fetch of the tests, capabilities and tiles alike: 16 shifted left by
// 20 is 16,777,216 bytes.
constexpr uint64_t kMaxBytes = 16u << 20;

// Every test gets its own directory, port and server, because SetUp runs anew for each one. The
// data flows one way: a world GeoTIFF, drawn by MapServer, cut into tiles by MapProxy, then
// fetched over HTTP by Get or by the satview program itself.
class MapProxyTiles : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path dir = dir_.Path();
    // The JPEG carries no position of its own, so the corners and the reference system are
    // assigned here. At 360 by 180 pixels over the whole world, one pixel covers one degree each
    // way.
    test::RunTool(
        {test::FindInPath("gdal_translate"), "-q", "-outsize", "360", "180", "-a_srs", "EPSG:4326", "-a_ullr",
         "-180", "90", "180", "-90", "/usr/share/xplanet/images/earth.jpg", (dir / "world.tif").string()},
        dir);
    // MapServer opens only map files whose path matches this pattern. The file reaches it through
    // MAPSERVER_CONFIG_FILE, which is set in the server's environment below.
    test::WriteBytes(dir / "mapserver.conf",
                     "CONFIG\n ENV\n  MS_MAP_PATTERN \"^" + dir.string() + "/\"\n END\nEND\n");
    // The raster lies in EPSG:4326 while the tile grids are Web Mercator. EPSG:3857 therefore has
    // to stand in wms_srs, so that MapServer agrees to reproject.
    test::WriteBytes(
        dir / "world.map",
        "MAP\n NAME \"world_map\"\n EXTENT -180 -90 180 90\n SIZE 256 256\n"
        " PROJECTION \"init=epsg:4326\" END\n"
        " WEB METADATA \"wms_srs\" \"EPSG:4326 EPSG:3857\" \"wms_enable_request\" \"*\" END END\n"
        " OUTPUTFORMAT NAME \"png\" DRIVER AGG/PNG MIMETYPE \"image/png\" IMAGEMODE RGB END\n"
        " LAYER NAME \"world\" TYPE RASTER STATUS ON DATA \"" +
            (dir / "world.tif").string() + "\" PROJECTION \"init=epsg:4326\" END END\nEND\n");
    // Both layers draw from the same source and differ only in tile size. Five levels of 256-pixel
    // tiles end at level 4, and four levels of 512-pixel tiles end at level 3. Both last levels
    // are 4096 pixels wide (256 * 16 and 512 * 8), so their renders can be held against the same
    // scale. With storage disabled, MapProxy keeps no tiles on disk between requests.
    const std::string yaml =
        "services:\n  wmts:\n    restful: true\n    kvp: true\n  wms:\n    srs: ['EPSG:3857']\n"
        "layers:\n  - name: world\n    title: World\n    sources: [world_cache]\n"
        "  - name: world_hd\n    title: World, 512-px tiles\n    sources: [world_cache_512]\n"
        "caches:\n  world_cache:\n    grids: [webmercator]\n    sources: [world_ms]\n    format: image/png\n"
        "    disable_storage: true\n"
        "  world_cache_512:\n    grids: [webmercator512]\n    sources: [world_ms]\n    format: image/png\n"
        "    disable_storage: true\n"
        "grids:\n  webmercator:\n    base: GLOBAL_WEBMERCATOR\n    num_levels: 5\n"
        "  webmercator512:\n    base: GLOBAL_WEBMERCATOR\n    tile_size: [512, 512]\n    num_levels: 4\n"
        "sources:\n  world_ms:\n    type: mapserver\n    req:\n      map: " +
        (dir / "world.map").string() +
        "\n      layers: world\n      transparent: false\n    mapserver:\n      binary: /usr/bin/mapserv\n"
        "      working_dir: " +
        dir.string() + "\n";
    test::WriteBytes(dir / "mapproxy.yaml", yaml);
    // The port is chosen before the server starts, since it goes in as an argument and Base()
    // builds every URL from it.
    port_ = test::FreeLoopbackPort();
    server_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "MAPSERVER_CONFIG_FILE=" + (dir / "mapserver.conf").string(),
                                 "/usr/bin/python3", SERVE_MAPPROXY, (dir / "mapproxy.yaml").string(),
                                 std::to_string(port_)},
        dir / "mapproxy.log");
    // MapProxy reads its configuration before it listens; a loaded machine
    // may take seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The wait ends on the first of three events: the port answers, the process has exited, or the
    // minute is over. A server that fails at startup thus ends the wait at once, and the assertion
    // below prints its log.
    while (!test::AcceptsConnections(port_) && server_->Running() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(test::AcceptsConnections(port_)) << test::ReadBytes(dir / "mapproxy.log");
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Get(const std::string& url) { return FetchServiceDocument(TSettings{}, url, kMaxBytes); }

  // Decodes the body as a picture, so that the size comes from the image data and not from what
  // the capabilities promise.
  static std::pair<int, int> SizeOf(const std::string& body) {
    TTileImage image;
    TMemoryStream stream;
    stream.Write(body.data(), body.size());
    // Back to the first byte, as the write has moved the position past the data.
    stream.SetPosition(0);
    image.LoadFromStream(stream);
    return {image.Width(), image.Height()};
  }

  // Members are destroyed in reverse order: the server goes first, and only then the directory
  // holding its configuration, map and log. Keep dir_ declared before server_.
  test::TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<test::ChildProcess> server_;
};

TEST_F(MapProxyTiles, RestfulAndKvpUrlsFetchTheSameTiles) {
  const TWmtsCapabilities restful = ParseWmtsCapabilities(Get(Base() + "/wmts/1.0.0/WMTSCapabilities.xml"));
  const TWmtsCapabilities kvp =
      ParseWmtsCapabilities(Get(Base() + "/service?service=WMTS&request=GetCapabilities"));
  for (const char* layer : {"world", "world_hd"}) {
    SCOPED_TRACE(layer);
    // Only the layer is named; the matrix set and the format are left to ChooseWmtsTiles.
    const TWmtsTiles byTemplate = ChooseWmtsTiles(restful, {.Layer = layer});
    TWmtsTiles byKvp = ChooseWmtsTiles(kvp, {.Layer = layer});
    byKvp.RestTemplate.clear();  // the KVP document may offer templates too
    // Both ways must really be on offer, or the comparison below would not be one of two kinds of
    // URL.
    ASSERT_FALSE(byTemplate.RestTemplate.empty());
    ASSERT_FALSE(byKvp.KvpUrl.empty());
    const int size = byTemplate.Pyramid.TileSize;
    // The tile size has to come out of the document: 256 for the webmercator grid, 512 for
    // webmercator512.
    EXPECT_EQ(size, std::string(layer) == "world" ? 256 : 512);
    // Column and row differ, so that a swap of the two shows.
    const std::string rest = Get(WmtsTileUrl(byTemplate, 2, 1, 2));
    // The numbers are the level and then the tile's place in it. Level 2 has 4 by 4 tiles, so 1
    // and 2 are in range in either order.
    const std::string key = Get(WmtsTileUrl(byKvp, 2, 1, 2));
    EXPECT_EQ(rest, key);
    EXPECT_EQ(SizeOf(rest), std::make_pair(size, size));
    // The tile with the last two numbers exchanged must be another picture. Were it the same, the
    // equality above would hold even if one kind of URL mixed up column and row.
    EXPECT_NE(rest, Get(WmtsTileUrl(byTemplate, 2, 2, 1)));
  }
}

// A WMS map of a tile's box is that tile: MapProxy draws both from its source.
TEST_F(MapProxyTiles, WmsMapOfATileIsTheWmtsTile) {
  const TWmsCapabilities wms = ParseWmsCapabilities(Get(WmsCapabilitiesUrl(Base() + "/service")));
  ASSERT_NE(wms.FindLayer("world"), nullptr);
  // This is the one reference system that the MapProxy configuration lists for its WMS.
  EXPECT_EQ(wms.FindLayer("world")->WebMercatorCrs(), "EPSG:3857");
  const TWmtsTiles tiles = ChooseWmtsTiles(
      ParseWmtsCapabilities(Get(Base() + "/wmts/1.0.0/WMTSCapabilities.xml")), {.Layer = "world"});
  for (const char* version : {"1.1.1", "1.3.0"}) {
    SCOPED_TRACE(version);
    TWmsGetMap request = ChooseWmsGetMap(wms, {.Layer = "world"});
    // One capabilities document serves both rounds, as the version is overwritten by hand. Version
    // 1.1.1 names the reference system in SRS and 1.3.0 in CRS; the axis order of EPSG:3857 is the
    // same in both, so the box must select the same map.
    request.Version = version;
    const TTileId tile = TTileId::AtDepth(3, 4, 2);
    const std::string map = Get(WmsGetMapUrl(request, tile));
    EXPECT_EQ(SizeOf(map), std::make_pair(256, 256));
    // The comparison is byte for byte, on the encoded PNG and not on decoded pixels.
    EXPECT_EQ(map, Get(WmtsTileUrl(tiles, 3, 4, 2)));
  }
}

// satview render against the server, with the tile source given as the
// service's document.
test::ProgramResult Render(const std::filesystem::path& dir, std::vector<std::string> args,
                           std::map<std::string, std::string> extra = {}) {
  args.insert(args.begin(), SATVIEW_EXECUTABLE);
  // Home and configuration lie in the test's directory, so the settings and cache of whoever runs
  // the tests stay out of it. The pause between tiles is set to zero.
  std::map<std::string, std::string> env = {{"HOME", (dir / "home").string()},
                                            {"XDG_CONFIG_HOME", (dir / "config").string()},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"SATVIEW_TILE_PAUSE_MS", "0"}};
  // Inserting into a map keeps entries that are already there: extra can add variables but cannot
  // replace one of the four above.
  env.insert(extra.begin(), extra.end());
  return test::RunProgram(args, env, dir);
}

// The share of pixels whose colours are the same in both pictures; the
// sizes must agree.
double EqualShare(const std::filesystem::path& a, const std::filesystem::path& b) {
  const test::TReadPicture pa = test::ReadTiff(a);
  const test::TReadPicture pb = test::ReadTiff(b);
  EXPECT_TRUE(pa.Ok) << pa.Error;
  EXPECT_TRUE(pb.Ok) << pb.Error;
  // Zero is below any share the callers ask for, so an unreadable or empty picture or a different
  // size fails their check too. It also keeps the division below from dividing by zero.
  if (!pa.Ok || !pb.Ok || pa.Width != pb.Width || pa.Height != pb.Height || pa.Pixels.empty()) return 0;
  size_t same = 0;
  // The top byte is set on both sides, so only the lower 24 bits count: 0x00112233 and 0xFF112233
  // are equal.
  for (size_t i = 0; i < pa.Pixels.size(); ++i)
    same += (pa.Pixels[i] | 0xFF000000u) == (pb.Pixels[i] | 0xFF000000u);
  return static_cast<double>(same) / static_cast<double>(pa.Pixels.size());
}

// GDAL's warp of the service's layer through its WMTS driver, onto the grid
// of ours: the same corners and size.
test::ProgramResult GdalWarpOf(const std::filesystem::path& dir, const std::string& source,
                               const std::filesystem::path& ours, const std::filesystem::path& theirs) {
  const test::TGdalInfo info = test::GdalInfo(ours, dir);
  const auto& gt = info.GeoTransform;
  // Seventeen significant digits bring a double back exactly, so GDAL gets the very corners of our
  // picture.
  const auto text = [](double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return std::string(buffer);
  };
  // The -te option takes west, south, east, north. The row step gt[5] is negative in a north-up
  // picture: with an origin of -60, 60, steps of 0.5 and -0.5 and 240 by 180 pixels, the box is
  // -60, -30, 60, 60. With -ovr NONE, GDAL reads the most detailed matrix instead of a coarser one
  // that fits the output.
  return test::RunProgram(
      {GDALWARP_EXECUTABLE,
       "-q",
       "-ovr",
       "NONE",
       "-t_srs",
       "EPSG:4326",
       "-te",
       text(gt[0]),
       text(gt[3] + info.Height * gt[5]),
       text(gt[0] + info.Width * gt[1]),
       text(gt[3]),
       "-ts",
       std::to_string(info.Width),
       std::to_string(info.Height),
       "-r",
       "near",
       "-co",
       "INTERLEAVE=PIXEL",
       source,
       theirs.string()},
      {{"GDAL_PAM_ENABLED", "NO"}, {"HOME", (dir / "home").string()}, {"PATH", "/usr/bin:/bin"}}, dir);
}

// A render from the capabilities, RESTful or KVP, from the WMS service and
// from a TileJSON document of the same tiles draws what GDAL's WMTS driver
// draws of the layer from its most detailed matrix, 256- and 512-pixel tiles
// alike.
TEST_F(MapProxyTiles, RendersFromEachKindOfDocumentDrawWhatGdalDraws) {
  const std::filesystem::path dir = dir_.Path();
  const std::string restful = Base() + "/wmts/1.0.0/WMTSCapabilities.xml";
  test::WriteBytes(dir / "tiles.json", "{\"tilejson\": \"2.2.0\", \"tiles\": [\"" + Base() +
                                           "/wmts/world/webmercator/{z}/{x}/{y}.png\"], \"maxzoom\": 4, "
                                           "\"attribution\": \"World picture, MapProxy\"}");
  // GdalLayer stands apart from Layer because a TileJSON document has no layers to choose from,
  // while GDAL always reads the WMTS and needs one.
  struct TCase {
    const char* Name;
    std::string TileUrl;
    const char* Layer;
    const char* Zoom;
    const char* GdalLayer;
  };
  // Zoom is the last level of each grid, 4 or 3, to match the matrix that GDAL reads.
  const TCase cases[] = {
      {"WMTS RESTful", "wmts:" + restful, "world", "4", "world"},
      {"WMTS KVP", "wmts:" + Base() + "/service?service=WMTS&request=GetCapabilities", "world", "4", "world"},
      {"WMTS, 512-pixel tiles", "wmts:" + restful, "world_hd", "3", "world_hd"},
      {"WMS", "wms:" + Base() + "/service", "world", "4", "world"},
      {"TileJSON", "tilejson:file://" + (dir / "tiles.json").string(), "", "4", "world"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::filesystem::path ours = dir / "ours.tif";
    std::vector<std::string> args = {"--tile-url", c.TileUrl};
    if (*c.Layer != '\0') args.insert(args.end(), {"--layer", c.Layer});
    args.insert(args.end(), {"render", "--area", "-60,-30,60,60", "--zoom", c.Zoom, "--resampling", "nearest",
                             "--output", ours.string()});
    const test::ProgramResult r = Render(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" tiles requested, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("missing"), std::string::npos) << r.out;

    const std::filesystem::path theirs = dir / "gdal.tif";
    // gdalwarp draws into an output file that exists instead of making a new one, so the picture
    // of the previous case has to go.
    std::filesystem::remove(theirs);
    const test::ProgramResult g = GdalWarpOf(dir, "WMTS:" + restful + ",layer=" + c.GdalLayer, ours, theirs);
    ASSERT_EQ(g.status, 0) << g.err;
    const test::TGdalInfo a = test::GdalInfo(ours, dir);
    const test::TGdalInfo b = test::GdalInfo(theirs, dir);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(a.GeoTransform[i], b.GeoTransform[i], 1e-12) << "geotransform " << i;
    // Up to one pixel in a thousand may differ, as two programs may round to different neighbours
    // when sampling the nearest pixel.
    EXPECT_GE(EqualShare(ours, theirs), 0.999);
  }
}

// The document's attribution names the imagery in the summary and the export.
TEST_F(MapProxyTiles, TheDocumentsAttributionIsPrinted) {
  const std::filesystem::path dir = dir_.Path();
  test::WriteBytes(dir / "tiles.json", "{\"tiles\": [\"" + Base() +
                                           "/wmts/world/webmercator/{z}/{x}/{y}.png\"], \"maxzoom\": 4, "
                                           "\"attribution\": \"World picture, MapProxy\"}");
  const std::string tileUrl = "tilejson:file://" + (dir / "tiles.json").string();
  const std::vector<std::string> render = {"render", "--area",   "-10,-10,10,10",         "--zoom",
                                           "1",      "--output", (dir / "a.tif").string()};
  // The source options come before the render command, which is why the two lists are kept apart
  // and joined here.
  std::vector<std::string> args = {"--tile-url", tileUrl};
  args.insert(args.end(), render.begin(), render.end());
  test::ProgramResult r = Render(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("imagery: World picture, MapProxy\n"), std::string::npos) << r.out;
  // The setting wins over the document.
  args.insert(args.begin(), {"--attribution", "Ours"});
  r = Render(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("imagery: Ours\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("MapProxy"), std::string::npos) << r.out;
}

// Seeded online with the cache on, the same render offline needs neither the
// document nor the tiles from the server, which is gone by then.
TEST_F(MapProxyTiles, OfflineTheKeptDocumentAndTheCacheDrawTheSamePicture) {
  const std::filesystem::path dir = dir_.Path();
  const std::vector<std::string> source = {
      "--tile-url", "wmts:" + Base() + "/wmts/1.0.0/WMTSCapabilities.xml", "--layer", "world"};
  // Every run names the source in the same words, so that the cache finds the tiles and the
  // document again under it.
  const auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = source;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  const std::map<std::string, std::string> cacheOn = {{"SATVIEW_CACHE", "on"}};
  // A dry run reads the document but makes no file of the cache.
  test::ProgramResult r = Render(dir,
                                 with({"render", "--dry-run", "--area", "-60,-30,60,60", "--zoom", "2",
                                       "--output", (dir / "d.tif").string()}),
                                 cacheOn);
  ASSERT_EQ(r.status, 0) << r.err;
  // At zoom 2 a column spans 90 degrees, so -60 to 60 touches columns 1 and 2. Rows 1 and 2 meet
  // at the equator and reach to about 66.5 degrees, which covers -30 to 60: two by two, four
  // tiles.
  EXPECT_NE(r.out.find("4 tiles, 0 of them fresh in the cache"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / ".cache")) << r.out;
  r = Render(dir, with({"cache", "seed", "--area", "-60,-30,60,60", "--zooms", "2-2"}), cacheOn);
  ASSERT_EQ(r.status, 0) << r.err;
  // The dry run finds the seeded tiles under the same source.
  r = Render(dir,
             with({"render", "--dry-run", "--area", "-60,-30,60,60", "--zoom", "2", "--output",
                   (dir / "d.tif").string()}),
             cacheOn);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("4 tiles, 4 of them fresh in the cache"), std::string::npos) << r.out;
  r = Render(
      dir,
      with({"render", "--area", "-60,-30,60,60", "--zoom", "2", "--output", (dir / "online.tif").string()}),
      cacheOn);
  ASSERT_EQ(r.status, 0) << r.err;

  // Dropping the child process stops the server; the assertion makes sure that nothing answers on
  // the port before the offline runs.
  server_.reset();
  ASSERT_FALSE(test::AcceptsConnections(port_));
  // This run goes without SATVIEW_CACHE: --offline has to read the cache without being told to
  // turn it on.
  r = Render(dir, with({"render", "--offline", "--area", "-60,-30,60,60", "--zoom", "2", "--output",
                        (dir / "offline.tif").string()}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("missing"), std::string::npos) << r.out;
  // Exact equality is sound here: when all pixels agree, the share is a number divided by itself.
  EXPECT_EQ(EqualShare(dir / "online.tif", dir / "offline.tif"), 1.0);

  // Another cache has no copy of the document: offline says so, exit 2.
  r = Render(dir,
             with({"render", "--offline", "--area", "-60,-30,60,60", "--zoom", "2", "--output",
                   (dir / "none.tif").string()}),
             {{"XDG_CACHE_HOME", (dir / "other-cache").string()}});
  // The seeded cache under home is still there; only XDG_CACHE_HOME leads away from it, to a
  // directory without a copy. The run must stop before it creates the output file.
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.err.find("from the copy kept with the cache, and there is none"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "none.tif"));
}

}  // namespace
}  // namespace satview
