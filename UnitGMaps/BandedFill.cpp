#include "UnitGMaps/BandedFill.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "UnitGMaps/TileDownload.h"
#include "base/Errors.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "platform/Sleep.h"

namespace satview {

namespace {

constexpr unsigned kPauseAfterTileMs = 20;

// Which bands each tile of the painter's order touches, and in which band it
// is requested: the first it touches, or for a tile that draws nothing the
// band its clipped top edge falls in, so that it is still asked for once.
struct TBandLayout {
  std::vector<TTileId> Tiles;               // the painter's order
  std::vector<TTilePlacement> Places;       // per tile, whole-picture placement
  std::vector<int32_t> LastBand;            // per tile; -1 when it draws nothing
  std::vector<int32_t> RequestBand;         // per tile
  std::vector<std::vector<int32_t>> Bands;  // per band: tiles drawn or requested there, painter's order
  int32_t BandRows = 1;
};

TBandLayout LayOut(const TRect& Range, const TGeoRect& Area, int32_t Level, int32_t Width, int32_t Height,
                   int32_t BandRows) {
  if (BandRows < 1) throw Exception("a band needs at least one row");
  TBandLayout layout;
  layout.BandRows = BandRows;
  layout.Tiles = TilesInPaintOrder(Range, Level);
  const TPictureMapping mapping = PictureMapping(Area, Width, Height);
  const int32_t bands =
      std::max<int32_t>(1, static_cast<int32_t>((int64_t{Height} + BandRows - 1) / BandRows));
  layout.Bands.resize(static_cast<size_t>(bands));
  const size_t n = layout.Tiles.size();
  layout.Places.reserve(n);
  layout.LastBand.reserve(n);
  layout.RequestBand.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const TTileId& id = layout.Tiles[i];
    const TTilePlacement place = TilePlacement(mapping, TileToGeoRect(id.X, id.Y, Level), Width, Height);
    int32_t first = 0;
    int32_t last = -1;
    if (place.Drawable) {
      first = place.Dst.Top / BandRows;
      last = (place.Dst.Bottom - 1) / BandRows;
    } else {
      first = std::clamp(place.Dst.Top, 0, std::max(Height - 1, 0)) / BandRows;
    }
    layout.Places.push_back(place);
    layout.LastBand.push_back(last);
    layout.RequestBand.push_back(first);
    for (int32_t b = first; b <= std::max(first, last); ++b)
      layout.Bands[b].push_back(static_cast<int32_t>(i));
  }
  return layout;
}

std::vector<TTileId> RequestOrder(const TBandLayout& layout) {
  std::vector<TTileId> order;
  order.reserve(layout.Tiles.size());
  for (size_t b = 0; b < layout.Bands.size(); ++b) {
    for (const int32_t i : layout.Bands[b]) {
      if (layout.RequestBand[i] == static_cast<int32_t>(b)) order.push_back(layout.Tiles[i]);
    }
  }
  return order;
}

void CopyPicture(const TBitmap& from, TBitmap& to) {
  to.SetWidth(from.Width());
  to.SetHeight(from.Height());
  for (int y = 0; y < from.Height(); ++y)
    std::memcpy(to.ScanLine(y), from.ScanLine(y), static_cast<size_t>(from.Width()) * sizeof(uint32_t));
}

void MakeWhite(TBitmap& band) {
  for (int y = 0; y < band.Height(); ++y) std::fill_n(band.ScanLine(y), band.Width(), TBitmap::kWhite);
}

}  // namespace

TFillPlan PlanFill(int32_t Width, int32_t Height, const TGeoRect& Area) {
  TFillPlan plan;
  plan.Size = FitToArea(Width, Height, Area);
  plan.Level = CoveringLevel(PixelsPerLonDegreeNeeded(plan.Size.Width, Area));
  plan.Range = GeoRectToTileRange(Area, plan.Level);
  plan.Mapping = PictureMapping(Area, plan.Size.Width, plan.Size.Height);
  return plan;
}

int32_t DefaultBandRows(int32_t Width, int32_t Height) {
  const int64_t rows = kBandPixels / std::max<int64_t>(Width, 1);
  return static_cast<int32_t>(std::clamp<int64_t>(rows, 1, std::max(Height, 1)));
}

std::vector<TTileId> TilesInBandOrder(const TRect& Range, const TGeoRect& Area, int32_t Level, int32_t Width,
                                      int32_t Height, int32_t BandRows) {
  return RequestOrder(LayOut(Range, Area, Level, Width, Height, BandRows));
}

void PaintTilesInBands(int32_t Width, int32_t Height, const TRect& Range, const TGeoRect& Area, int32_t Level,
                       int32_t BandRows, const TFillContext& Context, const TBandSink& Sink) {
  Width = std::max(Width, 0);
  Height = std::max(Height, 0);
  const TBandLayout layout = LayOut(Range, Area, Level, Width, Height, BandRows);

  TFillProgress progress;
  progress.Level = Level;
  progress.Range = Range;
  progress.Total = static_cast<int>(std::min<size_t>(layout.Tiles.size(), INT_MAX));
  if (Context.Prepare) Context.Prepare(RequestOrder(layout));
  if (Context.Observer) Context.Observer(progress);

  // One fetcher's images and one tile picture serve every request in turn,
  // as in the one-piece painter: a tile picture is resized, not made anew, so
  // a single band reproduces even what a tile smaller than 256 pixels leaves.
  TTileFetcher fetcher(Context);
  TBitmap work;
  // Cropped tiles still needed by a later band, by their index in the order.
  std::unordered_map<int32_t, std::unique_ptr<TBitmap>> kept;
  TBitmap band;

  for (size_t b = 0; b < layout.Bands.size(); ++b) {
    const int32_t top = static_cast<int32_t>(b) * layout.BandRows;
    const int32_t rows = std::min(layout.BandRows, Height - top);
    const bool hasPixels = Width > 0 && rows > 0;
    if (hasPixels) {
      band.SetWidth(Width);
      band.SetHeight(rows);
      MakeWhite(band);
    }
    for (const int32_t i : layout.Bands[b]) {
      const TTilePlacement& place = layout.Places[i];
      const TBitmap* cropped = nullptr;
      if (layout.RequestBand[i] == static_cast<int32_t>(b)) {
        const TTileId& id = layout.Tiles[i];
        TGraphic* image = nullptr;
        const bool arrived = fetcher.Fetch(id, image);
        ++progress.Requested;
        if (arrived) {
          if (place.Drawable) {
            work.SetWidth(place.Src.Right - place.Src.Left);
            work.SetHeight(place.Src.Bottom - place.Src.Top);
            work.Canvas().Draw(-place.Src.Left, -place.Src.Top, *image);
          }
          if (Context.Pause) {
            Context.Pause(kPauseAfterTileMs);
          } else {
            Sleep(kPauseAfterTileMs);
          }
          if (place.Drawable) {
            cropped = &work;
            if (layout.LastBand[i] > static_cast<int32_t>(b)) {
              auto copy = std::make_unique<TBitmap>();
              CopyPicture(work, *copy);
              kept.emplace(i, std::move(copy));
            }
            ++progress.Drawn;
          }
        }
        if (Context.Observer) Context.Observer(progress);
      } else if (const auto found = kept.find(i); found != kept.end()) {
        cropped = found->second.get();
      }
      if (cropped && hasPixels) {
        // The whole picture's rectangle moved up by the band's top: the
        // stretch counts its samples from the unclipped edge, so cutting at
        // the band's edges changes no pixel.
        TRect dst = place.Dst;
        dst.Top -= top;
        dst.Bottom -= top;
        band.Canvas().StretchDraw(dst, *cropped);
      }
      if (layout.LastBand[i] == static_cast<int32_t>(b)) kept.erase(i);
    }
    if (hasPixels && Sink) Sink(band, top);
  }
}

}  // namespace satview
