#pragma once

#include <string>

#include "services/WmsCapabilities.h"
#include "tiles/TileId.h"

namespace satview {

// A WMS map request for each tile: what stays the same from tile to tile.
struct TWmsGetMap {
  std::string ServiceUrl;         // the GetMap address; a ? or & is added as needed
  std::string Version = "1.3.0";  // 1.3.0 names the CRS as CRS, 1.1.x as SRS
  std::string Layers;             // comma-separated, as LAYERS takes them
  std::string Styles;             // empty: each layer's default
  std::string Format = "image/png";
  std::string Crs = "EPSG:3857";  // or EPSG:900913 for a service that knows only that name
  int Width = 256;
  int Height = 256;
  bool Transparent = false;  // asks TRANSPARENT=TRUE
};

// What a user asked of a WMS service; an empty field takes the document's
// default (the only named layer, the layer's default style, a PNG or JPEG
// format).
struct TWmsWanted {
  std::string Layer{};
  std::string Style{};
  std::string Format{};
  bool Transparent = false;
};

// The request for each tile, from the capabilities: the GetMap address, the
// document's version, the layer, style and format as wanted says, the name
// the layer gives Web Mercator. Raises EServiceDocument naming what is
// missing or does not fit, with the names the document offers.
TWmsGetMap ChooseWmsGetMap(const TWmsCapabilities& capabilities, const TWmsWanted& wanted = {});

// The Web Mercator bounds of a tile in metres, west to east and south to north.
struct TMercatorBox {
  double MinX = 0;
  double MinY = 0;
  double MaxX = 0;
  double MaxY = 0;
};

// The box the {z}/{x}/{y} tile covers in EPSG:3857.
TMercatorBox MercatorBoxOfTile(const TTileId& tile);

// The GetMap URL of the tile's box. EPSG:3857's axes are easting then
// northing in every version, so BBOX is minx,miny,maxx,maxy in both.
std::string WmsGetMapUrl(const TWmsGetMap& request, const TTileId& tile);

}  // namespace satview
