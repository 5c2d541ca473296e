#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/WebMercatorPyramid.h"
#include "services/WmtsCapabilities.h"

namespace satview {

using TDimensionValues = std::vector<std::pair<std::string, std::string>>;  // identifier, value

// What a user asked of a WMTS service; an empty field takes the document's
// default (the only layer, the default style, a PNG or JPEG format, the
// first Web Mercator matrix set linked, each dimension's default).
struct TWmtsWanted {
  std::string Layer{};
  std::string Style{};
  std::string Format{};
  std::string MatrixSet{};
  TDimensionValues Dimensions{};
};

// Everything a WMTS tile request needs, chosen once from the document.
struct TWmtsTiles {
  std::string Layer;
  std::string Style;
  std::string Format;
  TWebMercatorPyramid Pyramid;
  TDimensionValues Dimensions;  // every dimension of the layer, with its value
  // The RESTful template the layer gives for Format; empty when tiles are
  // asked for by KVP at KvpUrl.
  std::string RestTemplate;
  std::string KvpUrl;
};

// Chooses layer, style, format, matrix set and dimensions as wanted says;
// raises EServiceDocument naming what is missing or does not fit (with the
// names the document offers) otherwise.
TWmtsTiles ChooseWmtsTiles(const TWmtsCapabilities& capabilities, const TWmtsWanted& wanted = {});

// The URL of the tile of zoom at column col and row row (counted from the
// top, as {x} and {y} are); raises EServiceDocument when the matrix set has
// no matrix for zoom.
std::string WmtsTileUrl(const TWmtsTiles& tiles, int zoom, int64_t col, int64_t row);

// The two forms alone. Values are percent-encoded where the URL needs it.
std::string WmtsKvpTileUrl(std::string_view getTileUrl, const TWmtsTiles& tiles, std::string_view matrix,
                           int64_t col, int64_t row);
// Fills {TileMatrixSet}, {TileMatrix}, {TileRow}, {TileCol}, {Style},
// {Layer} and each dimension's {Identifier} (names compared ignoring case);
// any other {name} raises EServiceDocument.
std::string WmtsRestTileUrl(std::string_view resourceTemplate, const TWmtsTiles& tiles,
                            std::string_view matrix, int64_t col, int64_t row);

}  // namespace satview
