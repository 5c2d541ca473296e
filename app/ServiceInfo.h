#pragma once

#include <string>

#include "services/TileJson.h"
#include "services/WmsCapabilities.h"
#include "services/WmtsCapabilities.h"

namespace satview {

// What a service's document offers, as "satview service info" prints it:
// one line per fact, indented under its layer, so that a user can choose a
// layer, style, format and matrix set without reading the document.
std::string DescribeWmts(const TWmtsCapabilities& capabilities);
std::string DescribeWms(const TWmsCapabilities& capabilities);
std::string DescribeTileJson(const TTileJson& tileJson);

// "-180, -85.0511287798066, 180, 85.0511287798066 (west, south, east, north)".
std::string DescribeBounds(const TGeoRect& bounds);

}  // namespace satview
