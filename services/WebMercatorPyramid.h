#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/WmtsCapabilities.h"

namespace satview {

// The matrix of a WMTS matrix set that holds the tiles of one tile zoom.
struct TPyramidLevel {
  int Zoom = 0;
  std::string Matrix;  // its identifier: "06", "EPSG:3857:6", "6"
  // The tiles the layer has at this zoom (inclusive): the whole matrix, or
  // what the layer's TileMatrixLimits give.
  int64_t MinCol = 0;
  int64_t MaxCol = 0;
  int64_t MinRow = 0;
  int64_t MaxRow = 0;
};

// A WMTS matrix set that is the Web Mercator tile pyramid, whatever its
// matrices are called: the matrix of zoom z has 2^z × 2^z tiles from the
// top-left corner of the world, as the {z}/{x}/{y} tiles of a template have.
struct TWebMercatorPyramid {
  std::string MatrixSet;
  int TileSize = 256;                 // 256 or 512; a 512-px tile covers the 256-px tile of its zoom
  std::vector<TPyramidLevel> Levels;  // ascending zooms, at least one

  int MinZoom() const { return Levels.front().Zoom; }
  int MaxZoom() const { return Levels.back().Zoom; }
  // The identifier of zoom's matrix; null when the set has none.
  const std::string* MatrixOf(int zoom) const;
  // The layer has the tile at column col and row row of zoom.
  bool Holds(int zoom, int64_t col, int64_t row) const;
};

// EPSG:3857 and the names services give it ("urn:ogc:def:crs:EPSG::3857",
// "http://www.opengis.net/def/crs/EPSG/0/3857", EPSG:900913, EPSG:102100...).
bool IsWebMercatorCrs(std::string_view crs);

// set as a pyramid: every matrix square tiles of 256 or 512 px (one size in
// the set), the top-left corner at (-20037508.34, 20037508.34), 2^z tiles a
// side and the scale of zoom z (559082264.0287178 / 2^z for 256 px, half
// that for 512). nullopt for any other set. With limits (the layer's
// TileMatrixSetLimits), only the matrices they name count.
std::optional<TWebMercatorPyramid> WebMercatorPyramidOf(const TWmtsMatrixSet& set,
                                                        const std::vector<TWmtsMatrixLimits>& limits = {});

}  // namespace satview
