#include "services/WmsGetMap.h"

#include <cmath>

#include "services/ServiceDocument.h"

namespace satview {
namespace {

constexpr double kHalfWorldMetres = 20037508.342789244;

std::string QueryValue(const std::string& text) { return PercentEncoded(text, ":/,"); }

// The edge at index i of 2^zoom tiles across the world. i / 2^zoom is exact
// in binary, so the edges of neighbouring tiles are the same number and the
// outer edges are exactly ±kHalfWorldMetres.
double Edge(int64_t i, int zoom) {
  return kHalfWorldMetres * (std::ldexp(static_cast<double>(i), 1 - zoom) - 1);
}

}  // namespace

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
  const bool v130 = request.Version.rfind("1.3", 0) == 0;
  std::string url = request.ServiceUrl;
  if (url.find('?') == std::string::npos)
    url += '?';
  else if (url.back() != '?' && url.back() != '&')
    url += '&';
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
