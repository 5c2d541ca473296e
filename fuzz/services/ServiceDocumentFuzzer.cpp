// The WMTS, WMS and TileJSON parsers on any bytes: each either gives a
// document or raises EServiceDocument; nothing else is thrown and nothing
// crashes. What a parser accepts must also survive the choice of tiles and
// the URLs built from it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/TileJson.h"
#include "services/WmsCapabilities.h"
#include "services/WmsGetMap.h"
#include "services/WmtsTileUrl.h"

using namespace satview;

namespace {

template <class Step>
void Expect(Step step) {
  try {
    step();
  } catch (const EServiceDocument&) {
  } catch (...) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Expect([&] {
    const TWmtsCapabilities caps = ParseWmtsCapabilities(input);
    for (const TWmtsLayer& layer : caps.Layers)
      Expect([&] {
        const TWmtsTiles tiles = ChooseWmtsTiles(caps, {.Layer = layer.Identifier});
        const int zoom = tiles.Pyramid.MinZoom();
        if (WmtsTileUrl(tiles, zoom, 0, 0).empty()) std::abort();
      });
  });
  Expect([&] {
    const TWmsCapabilities caps = ParseWmsCapabilities(input);
    for (const TWmsLayer& layer : caps.Layers)
      Expect([&] {
        const TWmsGetMap request = ChooseWmsGetMap(caps, {.Layer = layer.Name});
        if (WmsGetMapUrl(request, TTileId::AtDepth(1, 1, 0)).find("BBOX=0,0,") == std::string::npos)
          std::abort();
      });
  });
  Expect([&] {
    const TTileJson tileJson = ParseTileJson(input);
    if (tileJson.MinZoom > tileJson.MaxZoom || tileJson.Tiles.empty()) std::abort();
    TileJsonTileUrl(tileJson, tileJson.MinZoom, 0, 0);
  });
  return 0;
}
