#include "render/BandedFill.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/Errors.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/TileSteps.h"

namespace satview {

namespace {

// At most this many tiles are announced ahead (Prepare) in a one-band fill:
// a caller's range may reach INT32_MAX, and the tiles beyond are then asked
// for one by one.
constexpr size_t kAnnouncedTiles = size_t{1} << 20;

// A negative index, or one at or past 2^depth, lies outside the world. Its
// quadtree key would name some other tile, so such tiles are not requested at all.
TTileRange RequestedRange(const TRect& Range, int32_t Level) {
  return InsideWorld(TTileRange::FromRect(Range), DepthOfLevel(Level));
}

// Column X of the wrapping world at Level: the tile it shows.
TTileId Wrapped(const TTileId& id) {
  const int64_t n = int64_t{1} << DepthOfLevel(id.Level);
  const int64_t x = ((int64_t{id.X} % n) + n) % n;
  return {id.Level, static_cast<int32_t>(x), id.Y};
}

// Where column X lies: its tile's rows, and its edges from the column's own
// pixel, past the world's as much as within it, so that neighbouring
// columns share their edge exactly and no seam opens at the antimeridian.
TGeoRect WrappedTileArea(const TTileId& id) {
  const TTileId tile = Wrapped(id);
  TGeoRect area = TileToGeoRect(tile.X, tile.Y, id.Level);
  if (tile.X != id.X) {
    const TLevelScale scale = GetLevelScale(id.Level);
    area.West = PixelToLon(scale, static_cast<long double>(id.X) * kTileSize);
    area.East = PixelToLon(scale, (static_cast<long double>(id.X) + 1) * kTileSize);
  }
  return area;
}

// Visits the tiles in the painter's order while visit returns true. The loop
// indices are 64-bit so that a range reaching INT32_MAX ends.
template <class F>
void ForEachTileInPaintOrder(const TTileRange& Range, int32_t Level, F&& visit) {
  for (int64_t x = Range.Left; x <= Range.Right; ++x) {
    for (int64_t y = Range.Top; y <= Range.Bottom; ++y) {
      if (!visit(TTileId{Level, static_cast<int32_t>(x), static_cast<int32_t>(y)})) return;
    }
  }
}

// A fill's requests with their progress: each tile's picture is cropped to
// its visible part.
class TBandSteps {
 public:
  TBandSteps(const TFillContext& context, TTileStack& stack, TFillProgress& progress)
      : context_(context), steps_(context, stack), progress_(progress) {}

  bool Cancelled() const { return steps_.Cancelled(); }
  void ExpectNext(const std::optional<TTileId>& next) { steps_.ExpectNext(next); }

  // Requests id; the tile's picture cropped to its visible part when it
  // arrived and draws something (valid until the next call), else null.
  // That picture is also handed to then, if given, before the pause after
  // the tile is waited out. Raises what decoding raises in the key form: the
  // fill ends there.
  const TBitmap* Request(const TTileId& id, const TTilePlacement& place,
                         const std::function<void(const TBitmap* cropped)>& then = {}) {
    const auto cropped = [&](bool arrived) { return arrived && place.Drawable ? &work_ : nullptr; };
    const bool arrived = steps_.Take(
        id,
        [&](TGraphic& image) {
          // One tile picture serves every request in turn: it is resized, not
          // made anew, so a tile smaller than 256 pixels leaves what it always left.
          if (!place.Drawable) return;
          work_.SetWidth(place.Src.Right - place.Src.Left);
          work_.SetHeight(place.Src.Bottom - place.Src.Top);
          work_.Canvas().Draw(-place.Src.Left, -place.Src.Top, image);
        },
        [&](bool drawn) {
          if (then) then(cropped(drawn));
        },
        place.Drawable ? std::optional<TRect>(place.Dst) : std::nullopt);
    ++progress_.Requested;
    if (cropped(arrived)) ++progress_.Drawn;
    return cropped(arrived);
  }

  void Report() const {
    if (context_.Observer) context_.Observer(progress_);
  }

 private:
  const TFillContext& context_;
  TTileSteps steps_;
  TFillProgress& progress_;
  TBitmap work_;
};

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
                   int32_t BandRows, int32_t tileSize) {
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
    const TTilePlacement place =
        TilePlacement(mapping, TileToGeoRect(id.X, id.Y, Level), Width, Height, tileSize);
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

std::vector<TTileId> TilesInPaintOrder(const TRect& Range, int32_t Level, size_t Max) {
  const TTileRange range = RequestedRange(Range, Level);
  std::vector<TTileId> tiles;
  // Never more than asked for: Count() of a caller's range may be beyond
  // what memory holds.
  tiles.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(range.Count()), Max)));
  ForEachTileInPaintOrder(range, Level, [&](const TTileId& tile) {
    if (tiles.size() >= Max) return false;
    tiles.push_back(tile);
    return true;
  });
  return tiles;
}

TFillPlan PlanFill(int32_t Width, int32_t Height, const TGeoRect& Area, const TTileSourceInfo& Source) {
  TFillPlan plan;
  plan.Size = FitToArea(Width, Height, Area);
  plan.Level =
      LevelWithin(Source, CoveringLevel(PixelsPerLonDegreeNeeded(plan.Size.Width, Area), Source.TileSize));
  plan.Range = GeoRectToTileRange(Area, plan.Level);
  plan.Mapping = PictureMapping(Area, plan.Size.Width, plan.Size.Height);
  return plan;
}

int32_t DefaultBandRows(int32_t Width, int32_t Height) {
  const int64_t rows = kBandPixels / std::max<int64_t>(Width, 1);
  return static_cast<int32_t>(std::clamp<int64_t>(rows, 1, std::max(Height, 1)));
}

std::vector<TTileId> TilesInBandOrder(const TRect& Range, const TGeoRect& Area, int32_t Level, int32_t Width,
                                      int32_t Height, int32_t BandRows, int32_t TileSize) {
  return RequestOrder(LayOut(Range, Area, Level, Width, Height, BandRows, TileSize));
}

namespace {

// The one-band fill, tile after tile in the painter's order without holding
// the order, so that a range reaching INT32_MAX costs no memory up front.
// makeTarget, if given, makes target ready; it runs when the first tile has
// been asked for (at the latest when the fill ends), so that the first
// request does not wait for a large picture's memory.
void PaintOneBand(int32_t width, int32_t height, const TRect& range, const TGeoRect& area, int32_t level,
                  TTileStack& stack, const TFillContext& context, TBitmap& target, TFillProgress& progress,
                  const std::function<void()>& makeTarget = {}) {
  bool targetReady = !makeTarget;
  const auto readyTarget = [&] {
    if (targetReady) return;
    makeTarget();
    targetReady = true;
  };
  const bool wrap = context.WrapColumns;
  TTileRange requested = RequestedRange(range, level);
  if (wrap) {
    // Rows stay inside the world; columns are taken as they come, without
    // the column whose west edge is the area's east edge, which would draw
    // nothing.
    const TTileRange all = TTileRange::FromRect(range);
    requested.Left = all.Left;
    requested.Right = all.Right;
    if (requested.Right > requested.Left &&
        WrappedTileArea({level, requested.Right, requested.Top}).West >= area.East)
      --requested.Right;
  }
  const auto asked = [&](const TTileId& id) { return wrap ? Wrapped(id) : id; };
  const auto tileArea = [&](const TTileId& id) {
    return wrap ? WrappedTileArea(id) : TileToGeoRect(id.X, id.Y, level);
  };
  progress.Total = static_cast<int>(std::min<int64_t>(requested.Count(), INT_MAX));
  if (wrap) {
    std::vector<TTileId> announced;
    ForEachTileInPaintOrder(requested, level, [&](const TTileId& id) {
      if (announced.size() >= kAnnouncedTiles) return false;
      announced.push_back(Wrapped(id));
      return true;
    });
    stack.Source().Prepare(announced, context.Stop);
  } else {
    stack.Source().Prepare(TilesInPaintOrder(range, level, kAnnouncedTiles), context.Stop);
  }
  TBandSteps steps(context, stack, progress);
  steps.Report();

  const TPictureMapping mapping = PictureMapping(area, width, height);
  const int32_t tileSize = stack.Info().TileSize;
  // The rows above every tile still to come. Columns are the outer loop and a
  // tile's top edge only moves down its column, so before the last column no
  // row is sure, and in it the next tile's top bounds them; one row of margin
  // spares that edge's rounding.
  const auto finalRows = [&](const TTileId& id) -> int32_t {
    if (id.X < requested.Right) return 0;
    if (id.Y >= requested.Bottom) return height;
    const TTilePlacement next =
        TilePlacement(mapping, tileArea({level, id.X, id.Y + 1}), width, height, tileSize);
    return std::clamp(next.Dst.Top - 1, 0, height);
  };
  // The tile after id in the painter's order, if any.
  const auto nextTile = [&](const TTileId& id) -> std::optional<TTileId> {
    if (id.Y < requested.Bottom) return TTileId{level, id.X, id.Y + 1};
    if (id.X < requested.Right) return TTileId{level, id.X + 1, requested.Top};
    return std::nullopt;
  };
  ForEachTileInPaintOrder(requested, level, [&](const TTileId& id) {
    if (steps.Cancelled()) return false;
    const TTilePlacement place = TilePlacement(mapping, tileArea(id), width, height, tileSize);
    const std::optional<TTileId> next = nextTile(id);
    steps.ExpectNext(next ? std::optional<TTileId>(asked(*next)) : std::nullopt);
    // Stretched while the pause runs: the rows it makes final can then be
    // written in that same pause.
    steps.Request(asked(id), place, [&](const TBitmap* cropped) {
      readyTarget();
      if (cropped) target.Canvas().StretchDraw(place.Dst, *cropped);
      if (context.RowsFinal) context.RowsFinal(target, finalRows(id));
    });
    steps.Report();
    return true;
  });
  readyTarget();
}

void PaintManyBands(int32_t width, int32_t height, const TRect& range, const TGeoRect& area, int32_t level,
                    int32_t bandRows, TTileStack& stack, const TFillContext& context, const TBandSink& sink,
                    TFillProgress& progress) {
  const TBandLayout layout = LayOut(range, area, level, width, height, bandRows, stack.Info().TileSize);
  progress.Total = static_cast<int>(std::min<size_t>(layout.Tiles.size(), INT_MAX));
  stack.Source().Prepare(RequestOrder(layout), context.Stop);
  TBandSteps steps(context, stack, progress);
  steps.Report();

  // Cropped tiles still needed by a later band, by their index in the order.
  std::unordered_map<int32_t, std::unique_ptr<TBitmap>> kept;
  TBitmap band;

  for (size_t b = 0; b < layout.Bands.size(); ++b) {
    const int32_t top = static_cast<int32_t>(b) * layout.BandRows;
    const int32_t rows = std::min(layout.BandRows, height - top);
    const bool hasPixels = width > 0 && rows > 0;
    if (hasPixels) {
      band.SetWidth(width);
      band.SetHeight(rows);
      MakeWhite(band);
    }
    for (const int32_t i : layout.Bands[b]) {
      const TTilePlacement& place = layout.Places[i];
      const TBitmap* cropped = nullptr;
      bool requested = false;
      if (layout.RequestBand[i] == static_cast<int32_t>(b)) {
        if (steps.Cancelled()) return;
        cropped = steps.Request(layout.Tiles[i], place);
        requested = true;
        if (cropped && layout.LastBand[i] > static_cast<int32_t>(b)) {
          auto copy = std::make_unique<TBitmap>();
          CopyPicture(*cropped, *copy);
          kept.emplace(i, std::move(copy));
        }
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
      if (requested) steps.Report();
      if (layout.LastBand[i] == static_cast<int32_t>(b)) kept.erase(i);
    }
    if (hasPixels && sink) sink(band, top);
  }
}

// Both shapes of a fill: into Direct in one band (PaintTiles), or band by
// band into Sink.
void Paint(int32_t width, int32_t height, const TRect& range, const TGeoRect& area, int32_t level,
           int32_t bandRows, const TFillContext& context, TBitmap* direct, const TBandSink& sink) {
  if (bandRows < 1) throw Exception("a band needs at least one row");
  std::shared_ptr<TTileStack> run;
  TTileStack* stack = context.Stack;
  if (stack == nullptr) {
    run = RunStack();
    stack = run.get();
  }
  TFillProgress progress;
  progress.Level = level;
  progress.Range = range;
  if (direct == nullptr && bandRows < height) {
    PaintManyBands(width, height, range, area, level, bandRows, *stack, context, sink, progress);
    return;
  }
  if (direct != nullptr) {
    PaintOneBand(width, height, range, area, level, *stack, context, *direct, progress);
    return;
  }
  TBitmap band;
  const bool hasPixels = width > 0 && height > 0;
  // Touching a large picture's memory the first time takes a while (page
  // faults): done once the first tile is on its way, mostly in its pause.
  PaintOneBand(width, height, range, area, level, *stack, context, band, progress, [&] {
    if (!hasPixels) return;
    band.SetWidth(width);
    band.SetHeight(height);
    MakeWhite(band);
  });
  if (hasPixels && sink) sink(band, 0);
}

}  // namespace

void PaintTilesInBands(int32_t Width, int32_t Height, const TRect& Range, const TGeoRect& Area, int32_t Level,
                       int32_t BandRows, const TFillContext& Context, const TBandSink& Sink) {
  Paint(std::max(Width, 0), std::max(Height, 0), Range, Area, Level, BandRows, Context, nullptr, Sink);
}

void PaintTilesInto(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                    const TFillContext& Context) {
  Paint(Bitmap.Width(), Bitmap.Height(), Range, Area, Level, std::max(Bitmap.Height(), 1), Context, &Bitmap,
        {});
}

}  // namespace satview
