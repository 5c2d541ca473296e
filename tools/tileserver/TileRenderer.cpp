/*
 * Turns the equirectangular world picture into square Mercator tiles by inverse projection: each
 * tile pixel is carried back to a longitude and latitude, and the picture is sampled there.
 * RenderPixels does the drawing; RenderTile puts key parsing before it and JPEG encoding after it,
 * while TWorldSource hands out the raw pixels. Rendering only reads the members, so calls need no
 * order between them.
 */
#include "tools/tileserver/TileRenderer.h"

#include <algorithm>

#include "tiles/TileAddress.h"
#include "tiles/TileGeometry.h"
#include "tools/tileserver/RgbJpeg.h"
#include "tools/tileserver/TileFont.h"

namespace tileserver {

using namespace satview;

namespace {

void DrawBorder(TRgbImage& tile) {
  for (int i = 0; i < kTileSize; ++i) {
    std::copy(kGridColour, kGridColour + 3, tile.At(i, 0));
    std::copy(kGridColour, kGridColour + 3, tile.At(i, kTileSize - 1));
    std::copy(kGridColour, kGridColour + 3, tile.At(0, i));
    std::copy(kGridColour, kGridColour + 3, tile.At(kTileSize - 1, i));
  }
}

}  // namespace

TTileRenderer::TTileRenderer(TWorldImage world, int quality, bool labels)
    : world_(std::move(world)), quality_(quality), labels_(labels) {}

bool TTileRenderer::BeyondDetail(int32_t depth) const {
  // At 256 pixels a tile, a picture 5400 wide still covers depth 4 (4096) but not depth 5 (8192).
  return (static_cast<int64_t>(kTileSize) << depth) > world_.Width();
}

TRgbImage TTileRenderer::RenderPixels(int32_t depth, int32_t x, int32_t y) const {
  const TLevelScale scale = GetLevelScale(kMaxLevel - depth);
  // The axis samples below are computed for this very image, so BlendSample must be given the same
  // one.
  const TRgbImage& source = world_.ForWidth(static_cast<double>(int64_t{kTileSize} << depth));

  // Longitude depends on the column only and latitude on the row only, so
  // 2 x 256 inverse projections serve all 65536 pixels. Each tile pixel is
  // projected at its centre.
  TAxisSample cols[kTileSize];
  TAxisSample rows[kTileSize];
  // Tile x = 3 starts at world pixel 768, so its first column is projected at 768.5.
  const int64_t left = int64_t{x} * kTileSize;
  const int64_t top = int64_t{y} * kTileSize;
  for (int i = 0; i < kTileSize; ++i) {
    cols[i] = LonToColumn(source, PixelToLon(scale, static_cast<long double>(left + i) + 0.5L));
    rows[i] = LatToRow(source, PixelToLat(scale, static_cast<long double>(top + i) + 0.5L));
  }

  TRgbImage tile(kTileSize, kTileSize);
  for (int j = 0; j < kTileSize; ++j)
    for (int i = 0; i < kTileSize; ++i) BlendSample(source, cols[i], rows[j], tile.At(i, j));

  if (labels_ && BeyondDetail(depth)) {
    DrawBorder(tile);
    DrawLabel(tile, TileKey(depth, x, y), kLabelLeft, kLabelTop, kLabelScale);
  }
  return tile;
}

std::optional<std::string> TTileRenderer::RenderTile(std::string_view key) const {
  const std::optional<TTileId> tile = ParseTileKey(key);
  if (!tile) return std::nullopt;
  return EncodeRgbAsJpeg(RenderPixels(tile->Depth(), tile->X, tile->Y), quality_);
}

std::optional<TSourceTile> TWorldSource::Fetch(const TTileId& tile) {
  TSourceTile found;
  // Only Pixels is filled, so TTileService::Lookup finds no stored encoding and encodes them in
  // the format asked for.
  found.Pixels = renderer_.RenderPixels(tile.Depth(), tile.X, tile.Y);
  return found;
}

}  // namespace tileserver
