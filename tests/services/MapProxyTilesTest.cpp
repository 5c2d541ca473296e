// The URLs built from a real server's documents fetch that server's tiles:
// MapProxy, serving a GeoTIFF through MapServer, on loopback, asked for its
// WMTS tiles RESTful and by KVP and for WMS maps of the same tiles.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fetch/stack/ServiceDocumentFetch.h"
#include "platform/MemoryStream.h"
#include "platform/TileImage.h"
#include "services/WmsCapabilities.h"
#include "services/WmsGetMap.h"
#include "services/WmtsTileUrl.h"
#include "tests/support/GdalFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

namespace satview {
namespace {

constexpr uint64_t kMaxBytes = 16u << 20;

class MapProxyTiles : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path dir = dir_.Path();
    test::RunTool(
        {test::FindInPath("gdal_translate"), "-q", "-outsize", "360", "180", "-a_srs", "EPSG:4326", "-a_ullr",
         "-180", "90", "180", "-90", "/usr/share/xplanet/images/earth.jpg", (dir / "world.tif").string()},
        dir);
    test::WriteBytes(dir / "mapserver.conf",
                     "CONFIG\n ENV\n  MS_MAP_PATTERN \"^" + dir.string() + "/\"\n END\nEND\n");
    test::WriteBytes(
        dir / "world.map",
        "MAP\n NAME \"world_map\"\n EXTENT -180 -90 180 90\n SIZE 256 256\n"
        " PROJECTION \"init=epsg:4326\" END\n"
        " WEB METADATA \"wms_srs\" \"EPSG:4326 EPSG:3857\" \"wms_enable_request\" \"*\" END END\n"
        " OUTPUTFORMAT NAME \"png\" DRIVER AGG/PNG MIMETYPE \"image/png\" IMAGEMODE RGB END\n"
        " LAYER NAME \"world\" TYPE RASTER STATUS ON DATA \"" +
            (dir / "world.tif").string() + "\" PROJECTION \"init=epsg:4326\" END END\nEND\n");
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
    port_ = test::FreeLoopbackPort();
    server_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "MAPSERVER_CONFIG_FILE=" + (dir / "mapserver.conf").string(),
                                 "/usr/bin/python3", SERVE_MAPPROXY, (dir / "mapproxy.yaml").string(),
                                 std::to_string(port_)},
        dir / "mapproxy.log");
    // MapProxy reads its configuration before it listens; a loaded machine
    // may take seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!test::AcceptsConnections(port_) && server_->Running() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(test::AcceptsConnections(port_)) << test::ReadBytes(dir / "mapproxy.log");
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Get(const std::string& url) { return FetchServiceDocument(TSettings{}, url, kMaxBytes); }

  static std::pair<int, int> SizeOf(const std::string& body) {
    TTileImage image;
    TMemoryStream stream;
    stream.Write(body.data(), body.size());
    stream.SetPosition(0);
    image.LoadFromStream(stream);
    return {image.Width(), image.Height()};
  }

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
    const TWmtsTiles byTemplate = ChooseWmtsTiles(restful, {.Layer = layer});
    TWmtsTiles byKvp = ChooseWmtsTiles(kvp, {.Layer = layer});
    byKvp.RestTemplate.clear();  // the KVP document may offer templates too
    ASSERT_FALSE(byTemplate.RestTemplate.empty());
    ASSERT_FALSE(byKvp.KvpUrl.empty());
    const int size = byTemplate.Pyramid.TileSize;
    EXPECT_EQ(size, std::string(layer) == "world" ? 256 : 512);
    // Column and row differ, so that a swap of the two shows.
    const std::string rest = Get(WmtsTileUrl(byTemplate, 2, 1, 2));
    const std::string key = Get(WmtsTileUrl(byKvp, 2, 1, 2));
    EXPECT_EQ(rest, key);
    EXPECT_EQ(SizeOf(rest), std::make_pair(size, size));
    EXPECT_NE(rest, Get(WmtsTileUrl(byTemplate, 2, 2, 1)));
  }
}

// A WMS map of a tile's box is that tile: MapProxy draws both from its source.
TEST_F(MapProxyTiles, WmsMapOfATileIsTheWmtsTile) {
  const TWmsCapabilities wms = ParseWmsCapabilities(Get(WmsCapabilitiesUrl(Base() + "/service")));
  ASSERT_NE(wms.FindLayer("world"), nullptr);
  EXPECT_EQ(wms.FindLayer("world")->WebMercatorCrs(), "EPSG:3857");
  const TWmtsTiles tiles = ChooseWmtsTiles(
      ParseWmtsCapabilities(Get(Base() + "/wmts/1.0.0/WMTSCapabilities.xml")), {.Layer = "world"});
  for (const char* version : {"1.1.1", "1.3.0"}) {
    SCOPED_TRACE(version);
    TWmsGetMap request = ChooseWmsGetMap(wms, {.Layer = "world"});
    request.Version = version;
    const TTileId tile = TTileId::AtDepth(3, 4, 2);
    const std::string map = Get(WmsGetMapUrl(request, tile));
    EXPECT_EQ(SizeOf(map), std::make_pair(256, 256));
    EXPECT_EQ(map, Get(WmtsTileUrl(tiles, 3, 4, 2)));
  }
}

}  // namespace
}  // namespace satview
