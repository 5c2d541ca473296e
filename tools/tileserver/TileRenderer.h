#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tools/tileserver/RgbImage.h"
#include "tools/tileserver/ServedSource.h"
#include "tools/tileserver/WorldImage.h"

namespace tileserver {

// Draws the 256 x 256 Mercator tiles of the pyramid from an equirectangular
// world picture. Immutable after construction, so one renderer serves any
// number of threads.
class TTileRenderer {
 public:
  // With labels, tiles enlarged beyond the picture's detail carry a border
  // line and their key, to tell tiles apart while debugging a client.
  TTileRenderer(TWorldImage world, int quality, bool labels = false);

  // The JPEG of the tile named by a quadtree key ("t" then 0..20 of q, r, s, t);
  // nothing for any other text.
  std::optional<std::string> RenderTile(std::string_view key) const;

  // The pixels of tile (x, y) at depth (0 = the whole world), before encoding.
  TRgbImage RenderPixels(int32_t depth, int32_t x, int32_t y) const;

  // True when the depth's world is wider than the picture, so its tiles are
  // enlarged (smoothly, sampled per pixel); with labels they carry a border
  // line and their key.
  bool BeyondDetail(int32_t depth) const;
  bool Labels() const { return labels_; }

  const TWorldImage& World() const { return world_; }
  int Quality() const { return quality_; }

 private:
  TWorldImage world_;
  int quality_;
  bool labels_;
};

// The world picture as a tile source: every tile of the pyramid exists.
class TWorldSource final : public TServedSource {
 public:
  explicit TWorldSource(TTileRenderer renderer) : renderer_(std::move(renderer)) {}
  std::optional<TSourceTile> Fetch(const satview::TTileId& tile) override;
  const TTileRenderer& Renderer() const { return renderer_; }

 private:
  TTileRenderer renderer_;
};

// The border line of enlarged tiles, and where their key is written.
constexpr uint8_t kGridColour[3] = {255, 210, 0};
constexpr int kLabelLeft = 3;
constexpr int kLabelTop = 3;
constexpr int kLabelScale = 2;

}  // namespace tileserver
