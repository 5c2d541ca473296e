/*
 * Turns parsed WMS capabilities and a user's wishes into one request, then writes that request as
 * a URL for any tile. ChooseWmsGetMap does the checking: layer, CRS, style and format must each be
 * something the document offers, or it raises. WmsGetMapUrl relies on that and only formats,
 * taking the tile's box from MercatorBoxOfTile. Width and Height are not chosen here and keep the
 * defaults of TWmsGetMap.
 */
#include "services/WmsGetMap.h"

#include <algorithm>
#include <cmath>

#include "base/Text.h"
#include "services/ServiceDocument.h"

namespace satview {
namespace {

// Half the side of EPSG:3857's square world, pi times the 6378137 m radius; x and y both run from
// minus to plus this.
constexpr double kHalfWorldMetres = 20037508.342789244;

std::string QueryValue(const std::string& text) { return PercentEncoded(text, ":/,"); }

// The edge at index i of 2^zoom tiles across the world. i / 2^zoom is exact
// in binary, so the edges of neighbouring tiles are the same number and the
// outer edges are exactly ±kHalfWorldMetres.
double Edge(int64_t i, int zoom) {
  // ldexp gives 2i / 2^zoom, so the factor runs from -1 at i = 0 to 1 at i = 2^zoom. At zoom 2, i
  // = 3 gives 1.5 - 1 = 0.5, halfway from the centre to the east edge.
  return kHalfWorldMetres * (std::ldexp(static_cast<double>(i), 1 - zoom) - 1);
}

}  // namespace

TWmsGetMap ChooseWmsGetMap(const TWmsCapabilities& capabilities, const TWmsWanted& wanted) {
  // Does not return, as FailDocument raises; layer is dereferenced below on the strength of that.
  const auto fail = [](const std::string& what) { FailDocument("WMS capabilities", what); };
  const auto list = [](const auto& items, auto name) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(name(item));
    return QuotedList(names);
  };
  const auto layerName = [](const TWmsLayer& layer) { return layer.Name; };
  const TWmsLayer* layer = nullptr;
  if (!wanted.Layer.empty()) {
    layer = capabilities.FindLayer(wanted.Layer);
    if (!layer)
      fail("there is no Layer " + QuoteForMessage(wanted.Layer) + "; the layers are " +
           list(capabilities.Layers, layerName));
  } else if (capabilities.Layers.size() == 1) {
    layer = &capabilities.Layers.front();
  } else {
    fail("there are several layers (" + list(capabilities.Layers, layerName) + "): set Layer to one of them");
  }
  const std::string where = "Layer " + QuoteForMessage(layer->Name);
  TWmsGetMap request;
  request.ServiceUrl = capabilities.GetMapUrl;
  request.Version = capabilities.Version;
  request.Layers = layer->Name;
  request.Crs = layer->WebMercatorCrs();
  // Tile boxes are computed in Web Mercator metres and nothing here reprojects, so a layer without
  // that CRS cannot be asked for.
  if (request.Crs.empty())
    fail(where + " is not offered in EPSG:3857 or EPSG:900913; its CRSs are " +
         list(layer->Crs, [](const std::string& crs) { return crs; }));
  if (!wanted.Style.empty()) {
    const bool offered = std::any_of(layer->Styles.begin(), layer->Styles.end(),
                                     [&](const TWmsStyle& style) { return style.Name == wanted.Style; });
    if (!offered)
      fail(where + " has no Style " + QuoteForMessage(wanted.Style) + "; its styles are " +
           list(layer->Styles, [](const TWmsStyle& style) { return style.Name; }));
    request.Styles = wanted.Style;
  }
  const auto same = [](const std::string& format) { return format; };
  if (!wanted.Format.empty()) {
    if (std::find(capabilities.Formats.begin(), capabilities.Formats.end(), wanted.Format) ==
        capabilities.Formats.end())
      fail("GetMap has no Format " + QuoteForMessage(wanted.Format) + "; its formats are " +
           list(capabilities.Formats, same));
    request.Format = wanted.Format;
  } else {
    // The document's order decides: with image/jpeg listed before image/png, JPEG is taken. The
    // match is exact, so a format with parameters after the type has to be asked for by name.
    const auto picture =
        std::find_if(capabilities.Formats.begin(), capabilities.Formats.end(),
                     [](const std::string& f) { return f == "image/png" || f == "image/jpeg"; });
    if (picture == capabilities.Formats.end())
      fail("GetMap offers neither image/png nor image/jpeg (its formats are " +
           list(capabilities.Formats, same) + "): set ImageFormat to one of them");
    request.Format = *picture;
  }
  request.Transparent = wanted.Transparent;
  return request;
}

// Tile x = 1, y = 0 at zoom 1 gets x from 0 to kHalfWorldMetres and y from 0 to kHalfWorldMetres,
// the north-east quarter.
TMercatorBox MercatorBoxOfTile(const TTileId& tile) {
  const int zoom = tile.Depth();
  // Rows count down from the north: the northing is the edge negated, as
  // 0 - edge rather than -edge so that the equator is 0, not -0 ("-0" in a
  // BBOX is a different request to a cache).
  return {Edge(tile.X, zoom), 0.0 - Edge(tile.Y + int64_t{1}, zoom), Edge(tile.X + int64_t{1}, zoom),
          0.0 - Edge(tile.Y, zoom)};
}

std::string WmsGetMapUrl(const TWmsGetMap& request, const TTileId& tile) {
  const TMercatorBox box = MercatorBoxOfTile(tile);
  // rfind from position 0 tests only the start, so any 1.3 version sends CRS and 1.1.1 sends SRS.
  const bool v130 = request.Version.rfind("1.3", 0) == 0;
  std::string url = QueryStart(request.ServiceUrl);
  url += "SERVICE=WMS&VERSION=" + QueryValue(request.Version) +
         "&REQUEST=GetMap&LAYERS=" + QueryValue(request.Layers) + "&STYLES=" + QueryValue(request.Styles) +
         (v130 ? "&CRS=" : "&SRS=") + QueryValue(request.Crs) + "&BBOX=" + FormatDocumentNumber(box.MinX) +
         "," + FormatDocumentNumber(box.MinY) + "," + FormatDocumentNumber(box.MaxX) + "," +
         FormatDocumentNumber(box.MaxY) + "&WIDTH=" + std::to_string(request.Width) +
         "&HEIGHT=" + std::to_string(request.Height) + "&FORMAT=" + QueryValue(request.Format);
  if (request.Transparent) url += "&TRANSPARENT=TRUE";
  return url;
}

}  // namespace satview
