#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "fetch/TileSourceInfo.h"
#include "render/BandedFill.h"
#include "render/ProjectedFill.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileId.h"

namespace satview {

// The longest side a picture may have: what --size takes, and what a picture
// at a chosen zoom may come to.
inline constexpr int kMaxPictureSide = 100000;

// What a fill is asked for, whoever asks: the render, its dry run, the seed.
struct TPlanRequest {
  TGeoRect Area{};
  // The space the picture may take; the paint box's size unless given.
  int32_t Width = 521;
  int32_t Height = 473;
  bool SizeGiven = false;
  // The tiles' zoom (0: the whole world in one tile); unset, the area fill
  // chooses the level that suits the picture.
  std::optional<int> Zoom;
  // Every pixel sampled through the projection, rather than each tile
  // stretched between its edges.
  bool Projected = false;
  TResampling Resampling = TResampling::Nearest;
  int32_t BandRows = 0;  // rows filled at a time; 0: as many as fit in 64 MB
};

// What a fill will do before it fetches anything: the picture's size, the
// level, the covering range and mapping, whether every pixel is sampled
// through the projection, and how many tiles it will ask for.
struct TRenderPlan {
  TFillPlan Fill;
  TGeoRect Area{};
  bool Projected = false;
  TResampling Resampling = TResampling::Nearest;
  int32_t BandRows = 0;  // as asked; see BandRowsOf
  int64_t Tiles = 0;
  int32_t TileSize = kTileSize;  // pixels a side of the source's tiles
};

// A zoom whose picture at its own resolution would be larger than a fill may
// make.
class EPlanTooLarge : public Exception {
 public:
  using Exception::Exception;
};

// The one plan of a fill. Without a zoom it is the area fill's choice (the
// steps ShowGeoRect takes); with zoom Z the level is that zoom's, and without
// a size given the picture takes the zoom's own resolution at the area's
// middle latitude (EPlanTooLarge past kMaxPictureSide). Raises Exception for
// an area without extent. The tiles are Source's: their size counts in the
// zoom chosen, and the level stays within Source's zooms.
TRenderPlan PlanRender(const TPlanRequest& Request, const TTileSourceInfo& Source = {});

// The tiles of the pyramid that cover Area at Zoom: those a painted fill of
// it at that zoom asks for, and those a seed of that zoom keeps.
TTileRange PlanTileRange(const TGeoRect& Area, int Zoom);

// The rows a band of the plan's fill holds.
int32_t BandRowsOf(const TRenderPlan& Plan);

// The plan's tiles in the order its fill asks for them: band by band when
// painted, row by row of the picture when sampled.
std::vector<TTileId> PlannedTiles(const TRenderPlan& Plan);

// The sampled picture of a projected plan.
TProjectedPicture ProjectedPictureOf(const TRenderPlan& Plan);

// "level 16 (zoom 4), 315x473 pixels, 6 tiles": what a dry run says first.
std::string DescribePlan(const TRenderPlan& Plan);

}  // namespace satview
