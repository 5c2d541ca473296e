/*
 * Turns a request for a picture into a plan, then answers questions about that plan: its tile
 * count, its tile list, its band height and a line of text. PlanRender fills in size, level, range
 * and mapping first, because the tile count is worked out from those finished fields. The
 * remaining functions that take a plan only read it, so painted and projected fills both start
 * from the same numbers.
 */
#include "render/FillPlan.h"

#include <algorithm>
#include <cmath>

#include "render/AreaFill.h"
#include "render/TilePainter.h"
#include "tiles/Numeric.h"

namespace satview {

namespace {

constexpr long double kPi = 3.14159265358979323846264338327950288L;

// The picture at the zoom's own resolution: its pixels as wide in degrees of
// longitude as the tiles' pixels, and as tall as makes them square on the
// ground at the area's middle latitude.
TPictureSize NaturalSize(const TGeoRect& area, int32_t level, int32_t tileSize) {
  // The world's width in pixels: with 256-pixel tiles at depth 4 it is 256 * 16 = 4096, so a pixel
  // spans about 0.088 degrees and an area 10 degrees wide needs about 114 pixels.
  const long double world = static_cast<long double>(tileSize) * (int64_t{1} << DepthOfLevel(level));
  const long double pixelDegrees = 360 / world;
  const long double middle = (static_cast<long double>(area.South) + area.North) / 2;
  const long double width = (static_cast<long double>(area.East) - area.West) / pixelDegrees;
  // Dividing by the cosine makes up for degrees of longitude shrinking away from the equator: at
  // latitude 60 the cosine is 0.5, so a degree of latitude gets twice the pixels of a degree of
  // longitude.
  const long double height =
      (static_cast<long double>(area.North) - area.South) / (pixelDegrees * std::cos(middle * kPi / 180));
  // Tested before rounding, while the sides are still floating point, so a huge value never
  // reaches int32_t. The negated form also refuses NaN, which fails both comparisons.
  if (!(width <= kMaxPictureSide && height <= kMaxPictureSide))
    throw EPlanTooLarge("--zoom " + std::to_string(DepthOfLevel(level)) + " makes the picture larger than " +
                        std::to_string(kMaxPictureSide) + " pixels a side; give --size WxH or a lower zoom");
  return {std::max(1, Round(width)), std::max(1, Round(height))};
}

}  // namespace

TRenderPlan PlanRender(const TPlanRequest& Request, const TTileSourceInfo& Source) {
  const TGeoRect& area = Request.Area;
  TRenderPlan plan;
  plan.TileSize = Source.TileSize;
  plan.Area = area;
  plan.Projected = Request.Projected;
  plan.Resampling = Request.Resampling;
  plan.BandRows = Request.BandRows;
  if (!Request.Zoom) {
    plan.Fill = PlanFill(Request.Width, Request.Height, area, Source);
  } else {
    const int32_t level = LevelOfDepth(*Request.Zoom);
    // An area without extent is refused here as PlanFill refuses it.
    const TPictureSize fitted = FitToArea(Request.Width, Request.Height, area);
    plan.Fill.Size = Request.SizeGiven ? fitted : NaturalSize(area, level, Source.TileSize);
    // The picture has the zoom's resolution; its tiles come from the
    // nearest zoom the source holds.
    plan.Fill.Level = LevelWithin(Source, level);
    plan.Fill.Range = GeoRectToTileRange(area, plan.Fill.Level);
    plan.Fill.Mapping = PictureMapping(area, plan.Fill.Size.Width, plan.Fill.Size.Height);
  }
  const bool empty = plan.Fill.Size.Width < 1 || plan.Fill.Size.Height < 1;
  if (plan.Projected) {
    plan.Tiles = empty ? 0 : ProjectedTileCount(ProjectedPictureOf(plan));
  } else {
    // Counted after clipping to the world, so the parts of the range beyond its edge add nothing.
    plan.Tiles = InsideWorld(TTileRange::FromRect(plan.Fill.Range), DepthOfLevel(plan.Fill.Level)).Count();
  }
  return plan;
}

// Takes the zoom as given, while PlanRender first moves it within the source's zooms.
TTileRange PlanTileRange(const TGeoRect& area, int zoom) {
  return InsideWorld(TTileRange::FromRect(GeoRectToTileRange(area, LevelOfDepth(zoom))), zoom);
}

int32_t BandRowsOf(const TRenderPlan& plan) {
  const TFillPlan& fill = plan.Fill;
  return plan.BandRows > 0 ? plan.BandRows : DefaultBandRows(fill.Size.Width, fill.Size.Height);
}

// An empty projected picture returns early, matching the zero PlanRender counts for it.
std::vector<TTileId> PlannedTiles(const TRenderPlan& plan) {
  const TFillPlan& fill = plan.Fill;
  if (plan.Projected) {
    if (fill.Size.Width < 1 || fill.Size.Height < 1) return {};
    return TilesForProjectedFill(ProjectedPictureOf(plan));
  }
  return TilesInBandOrder(fill.Range, plan.Area, fill.Level, std::max(fill.Size.Width, 0),
                          std::max(fill.Size.Height, 0), BandRowsOf(plan), plan.TileSize);
}

// Geo is derived from the plan's mapping, so the mapping must be set before this is called.
TProjectedPicture ProjectedPictureOf(const TRenderPlan& Plan) {
  TProjectedPicture picture;
  picture.Width = Plan.Fill.Size.Width;
  picture.Height = Plan.Fill.Size.Height;
  picture.Geo = GeoReferenceOf(Plan.Fill.Mapping);
  picture.Level = Plan.Fill.Level;
  picture.Resampling = Plan.Resampling;
  picture.TileSize = Plan.TileSize;
  return picture;
}

std::string DescribePlan(const TRenderPlan& Plan) {
  return "level " + std::to_string(Plan.Fill.Level) + " (zoom " +
         std::to_string(DepthOfLevel(Plan.Fill.Level)) + "), " + std::to_string(Plan.Fill.Size.Width) + "x" +
         std::to_string(Plan.Fill.Size.Height) + " pixels, " + std::to_string(Plan.Tiles) + " tiles";
}

}  // namespace satview
