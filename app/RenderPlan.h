#pragma once

#include <cstdint>
#include <string>

#include "render/BandedFill.h"
#include "render/ProjectedFill.h"
#include "app/RenderOptions.h"
#include "fetch/TileSourceInfo.h"

namespace satview {

// What a render will do before it fetches anything: the picture's size, the
// level, the covering range and mapping, whether every pixel is sampled
// through the projection, and how many tiles it will ask for.
struct TRenderPlan {
  TFillPlan Fill;
  bool Projected = false;
  TResampling Resampling = TResampling::Nearest;
  int64_t Tiles = 0;
  int32_t TileSize = kTileSize;  // pixels a side of the source's tiles
};

// The plan for options (Area set). Without --zoom it is the area fill's
// choice; with --zoom Z the level is that zoom's, and without --size the
// picture takes the zoom's own resolution at the area's middle latitude.
// Raises ERenderUsage when that picture would be larger than a render may
// write, and Exception for an area without extent.
// The tiles are Source's: their size counts in the zoom chosen.
TRenderPlan PlanRender(const TRenderOptions& Options, const TTileSourceInfo& Source = {});

// The sampled picture of a projected plan.
TProjectedPicture ProjectedPictureOf(const TRenderPlan& Plan);

// "level 16 (zoom 4), 315x473 pixels, 6 tiles": what a dry run says first.
std::string DescribePlan(const TRenderPlan& Plan);

}  // namespace satview
