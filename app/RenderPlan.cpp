#include "app/RenderPlan.h"

#include <cmath>

#include "render/AreaFill.h"
#include "tiles/Numeric.h"

namespace satview {

namespace {

constexpr long double kPi = 3.14159265358979323846264338327950288L;

// The picture at the zoom's own resolution: its pixels as wide in degrees of
// longitude as the tiles' pixels, and as tall as makes them square on the
// ground at the area's middle latitude.
TPictureSize NaturalSize(const TGeoRect& area, int32_t level, int32_t tileSize) {
  const long double world = static_cast<long double>(tileSize) * (int64_t{1} << DepthOfLevel(level));
  const long double pixelDegrees = 360 / world;
  const long double middle = (static_cast<long double>(area.South) + area.North) / 2;
  const long double width = (static_cast<long double>(area.East) - area.West) / pixelDegrees;
  const long double height =
      (static_cast<long double>(area.North) - area.South) / (pixelDegrees * std::cos(middle * kPi / 180));
  if (!(width <= kMaxPictureSide && height <= kMaxPictureSide))
    throw ERenderUsage("--zoom " + std::to_string(DepthOfLevel(level)) + " makes the picture larger than " +
                       std::to_string(kMaxPictureSide) + " pixels a side; give --size WxH or a lower zoom");
  return {std::max(1, Round(width)), std::max(1, Round(height))};
}

}  // namespace

TRenderPlan PlanRender(const TRenderOptions& Options, const TTileSourceInfo& Source) {
  const TGeoRect& area = *Options.Area;
  TRenderPlan plan;
  plan.TileSize = Source.TileSize;
  plan.Projected = SamplesThroughProjection(Options);
  plan.Resampling = Options.Resampling.value_or(TResampling::Nearest);
  if (!Options.Zoom) {
    plan.Fill = PlanFill(Options.Width, Options.Height, area, Source);
  } else {
    const int32_t level = LevelOfDepth(*Options.Zoom);
    // An area without extent is refused here as PlanFill refuses it.
    const TPictureSize fitted = FitToArea(Options.Width, Options.Height, area);
    plan.Fill.Size = Options.SizeGiven ? fitted : NaturalSize(area, level, Source.TileSize);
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
    plan.Tiles = InsideWorld(TTileRange::FromRect(plan.Fill.Range), DepthOfLevel(plan.Fill.Level)).Count();
  }
  return plan;
}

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
