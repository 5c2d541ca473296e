#include "services/WebMercatorPyramid.h"

#include <algorithm>
#include <cmath>

#include "base/Text.h"

namespace satview {
namespace {

constexpr double kHalfWorldMetres = 20037508.342789244;
// The scale denominator of zoom 0 for 256-px tiles, with OGC's 0.28 mm pixel.
constexpr double kZoom0Scale = 559082264.0287178;
// Services print these numbers rounded differently (…7176, …7178, 20037508.34):
// a part in a million tells a Web Mercator matrix from every other
// pyramid (each level differs by a factor of two) and a corner to the
// metre.
constexpr double kScaleTolerance = 1e-6;
constexpr double kCornerToleranceMetres = 1;
// Zooms beyond the deepest that a tile id can hold are left out.
constexpr int kDeepestZoom = 30;

bool EndsWithCode(std::string_view crs, std::string_view code) {
  if (crs.size() < code.size() || crs.substr(crs.size() - code.size()) != code) return false;
  if (crs.size() == code.size()) return true;
  const char before = crs[crs.size() - code.size() - 1];
  return before == ':' || before == '/';
}

std::optional<int> ZoomOf(const TWmtsTileMatrix& matrix, int tileSize) {
  if (matrix.TileWidth != tileSize || matrix.TileHeight != tileSize) return std::nullopt;
  if (matrix.MatrixWidth != matrix.MatrixHeight) return std::nullopt;
  const int64_t side = matrix.MatrixWidth;
  if ((side & (side - 1)) != 0) return std::nullopt;
  int zoom = 0;
  while ((int64_t{1} << zoom) < side) ++zoom;
  if (zoom > kDeepestZoom) return std::nullopt;
  const double expected = kZoom0Scale / std::ldexp(1.0, zoom) * (256.0 / tileSize);
  if (std::fabs(matrix.ScaleDenominator - expected) > expected * kScaleTolerance) return std::nullopt;
  if (std::fabs(matrix.TopLeftX + kHalfWorldMetres) > kCornerToleranceMetres ||
      std::fabs(matrix.TopLeftY - kHalfWorldMetres) > kCornerToleranceMetres)
    return std::nullopt;
  return zoom;
}

}  // namespace

const std::string* TWebMercatorPyramid::MatrixOf(int zoom) const {
  for (const TPyramidLevel& level : Levels)
    if (level.Zoom == zoom) return &level.Matrix;
  return nullptr;
}

bool TWebMercatorPyramid::Holds(int zoom, int64_t col, int64_t row) const {
  for (const TPyramidLevel& level : Levels)
    if (level.Zoom == zoom)
      return col >= level.MinCol && col <= level.MaxCol && row >= level.MinRow && row <= level.MaxRow;
  return false;
}

bool IsWebMercatorCrs(std::string_view crs) {
  crs = Trim(crs);
  const bool epsg = crs.starts_with("EPSG:") || crs.starts_with("epsg:") ||
                    crs.starts_with("urn:ogc:def:crs:EPSG:") ||
                    crs.starts_with("http://www.opengis.net/def/crs/EPSG/") ||
                    crs.starts_with("https://www.opengis.net/def/crs/EPSG/");
  if (!epsg) return false;
  for (std::string_view code : {"3857", "900913", "3785", "102100", "102113"})
    if (EndsWithCode(crs, code)) return true;
  return false;
}

std::optional<TWebMercatorPyramid> WebMercatorPyramidOf(const TWmtsMatrixSet& set,
                                                        const std::vector<TWmtsMatrixLimits>& limits) {
  if (!IsWebMercatorCrs(set.SupportedCrs) || set.Matrices.empty()) return std::nullopt;
  TWebMercatorPyramid pyramid;
  pyramid.MatrixSet = set.Identifier;
  pyramid.TileSize = set.Matrices.front().TileWidth;
  if (pyramid.TileSize != 256 && pyramid.TileSize != 512) return std::nullopt;
  std::vector<int> zooms;
  for (const TWmtsTileMatrix& matrix : set.Matrices) {
    const std::optional<int> zoom = ZoomOf(matrix, pyramid.TileSize);
    if (!zoom) return std::nullopt;
    // Two matrices for one zoom: not one pyramid.
    if (std::find(zooms.begin(), zooms.end(), *zoom) != zooms.end()) return std::nullopt;
    zooms.push_back(*zoom);
    TPyramidLevel level{*zoom, matrix.Identifier, 0, matrix.MatrixWidth - 1, 0, matrix.MatrixHeight - 1};
    if (!limits.empty()) {
      const auto limit = std::find_if(limits.begin(), limits.end(), [&](const TWmtsMatrixLimits& l) {
        return l.TileMatrix == matrix.Identifier;
      });
      if (limit == limits.end()) continue;
      level.MinCol = std::max(level.MinCol, limit->MinTileCol);
      level.MaxCol = std::min(level.MaxCol, limit->MaxTileCol);
      level.MinRow = std::max(level.MinRow, limit->MinTileRow);
      level.MaxRow = std::min(level.MaxRow, limit->MaxTileRow);
      if (level.MinCol > level.MaxCol || level.MinRow > level.MaxRow) continue;
    }
    pyramid.Levels.push_back(std::move(level));
  }
  if (pyramid.Levels.empty()) return std::nullopt;
  std::sort(pyramid.Levels.begin(), pyramid.Levels.end(),
            [](const TPyramidLevel& a, const TPyramidLevel& b) { return a.Zoom < b.Zoom; });
  return pyramid;
}

}  // namespace satview
