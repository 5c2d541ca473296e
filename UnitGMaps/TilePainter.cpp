#include "UnitGMaps/TilePainter.h"

#include <algorithm>
#include <climits>

#include "UnitGMaps/Numeric.h"
#include "UnitGMaps/Settings.h"
#include "UnitGMaps/TileDownload.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "platform/Sleep.h"
#include "platform/TileImage.h"

namespace {

constexpr unsigned kPauseAfterTileMs = 20;

}  // namespace

// Every product and sum below is formed in x87 extended precision and only the
// stored constants are rounded to doubles: evaluating a * lon + b in double, or
// keeping a, b unrounded, moves tile edges by a pixel in some pictures.
TPictureMapping PictureMapping(const TGeoRect& Area, int32_t Width, int32_t Height) {
  const double sx =
      static_cast<double>(Width / (static_cast<long double>(Area.East) - Area.West));
  const double sy =
      static_cast<double>(Height / (static_cast<long double>(Area.North) - Area.South));
  TPictureMapping m;
  m.A = sx;
  m.B = static_cast<double>(-static_cast<long double>(sx) * Area.West);
  m.C = -sy;
  m.E = static_cast<double>(static_cast<long double>(sy) * Area.North);
  return m;
}

TTilePlacement TilePlacement(const TPictureMapping& Mapping, const TGeoRect& Tile, int32_t Width,
                             int32_t Height) {
  const long double a = Mapping.A;
  const long double b = Mapping.B;
  const long double c = Mapping.C;
  const long double e = Mapping.E;

  TRect dst;
  dst.Left = Floor(a * Tile.West + b);
  dst.Right = Ceil(a * Tile.East + b);
  dst.Top = Floor(c * Tile.North + e);
  dst.Bottom = Ceil(c * Tile.South + e);

  TTilePlacement p;
  p.Unclipped = dst;

  // The crop comes from the unclipped rectangle. A rectangle with no extent
  // (a tile edge exactly on the picture's edge) has no scale at all, and an
  // inverted one would mirror: neither gets a crop, and neither is drawn.
  const int64_t spanX = static_cast<int64_t>(dst.Right) - dst.Left;
  const int64_t spanY = static_cast<int64_t>(dst.Bottom) - dst.Top;
  if (spanX > 0) {
    const double kx = static_cast<double>(kTileSize / static_cast<long double>(spanX));
    const double ox = static_cast<double>(-static_cast<long double>(kx) * dst.Left);
    if (dst.Left < 0) p.Src.Left = Floor(ox);
    if (Width < dst.Right) p.Src.Right = Ceil(static_cast<long double>(Width) * kx + ox);
  }
  if (spanY > 0) {
    const double ky = static_cast<double>(kTileSize / static_cast<long double>(spanY));
    const double oy = static_cast<double>(-static_cast<long double>(ky) * dst.Top);
    if (dst.Top < 0) p.Src.Top = Floor(oy);
    if (Height < dst.Bottom) p.Src.Bottom = Ceil(static_cast<long double>(Height) * ky + oy);
  }

  if (dst.Left < 0) dst.Left = 0;
  if (dst.Right > Width) dst.Right = Width;
  if (dst.Top < 0) dst.Top = 0;
  if (dst.Bottom > Height) dst.Bottom = Height;
  p.Dst = dst;

  // An unclipped rectangle without extent stays empty or inverted after
  // clipping, so these tests also cover the tiles that got no crop above.
  p.Drawable = dst.Left < dst.Right && dst.Top < dst.Bottom && p.Src.Left < p.Src.Right &&
               p.Src.Top < p.Src.Bottom;
  return p;
}

namespace {

// A negative index lies west of -180 degrees or north of the Mercator square:
// outside the world. Its quadtree key would name some other tile, so such
// tiles are not requested at all.
TTileRange RequestedRange(const TRect& Range) {
  TTileRange range = TTileRange::FromRect(Range);
  range.Left = std::max(range.Left, 0);
  range.Top = std::max(range.Top, 0);
  return range;
}

// The loop indices are 64-bit so that a range reaching INT32_MAX ends.
template <class F>
void ForEachTileInPaintOrder(const TTileRange& Range, int32_t Level, F&& visit) {
  for (int64_t x = Range.Left; x <= Range.Right; ++x) {
    for (int64_t y = Range.Top; y <= Range.Bottom; ++y) {
      visit(TTileId{Level, static_cast<int32_t>(x), static_cast<int32_t>(y)});
    }
  }
}

}  // namespace

// A tile from a source that may send PNG goes into any, every other one
// into jpeg, which loads JPEG only.
struct TTileFetcher::TImages {
  TJPEGImage jpeg;
  TTileImage any;
  THttpPeerHealth peers;
  TDownloadOptions download;
};

TTileFetcher::TTileFetcher(const TFillContext& Context)
    : context_(Context), images_(std::make_unique<TImages>()) {
  images_->download.OnFailure = Context.TileFailure;
  // A peer that sent nothing within a time limit is not asked again in this
  // fill: one silent proxy costs one time limit, not one per tile.
  images_->download.PeerHealth = &images_->peers;
}

TTileFetcher::~TTileFetcher() = default;

bool TTileFetcher::Fetch(const TTileId& Tile, TGraphic*& Image) {
  if (context_.ImageSource) {
    Image = &images_->any;
    return context_.ImageSource(images_->any, Tile);
  }
  Image = &images_->jpeg;
  if (context_.Source) return context_.Source(images_->jpeg, Tile);
  const TSettings& settings = GetSettings();
  if (settings.TileUrl.empty()) return DownloadTile(images_->jpeg, Tile, settings, images_->download);
  Image = &images_->any;
  return DownloadTile(images_->any, Tile, settings, images_->download);
}

std::vector<TTileId> TilesInPaintOrder(const TRect& Range, int32_t Level) {
  const TTileRange range = RequestedRange(Range);
  std::vector<TTileId> tiles;
  tiles.reserve(static_cast<size_t>(range.Count()));
  ForEachTileInPaintOrder(range, Level, [&](const TTileId& tile) { tiles.push_back(tile); });
  return tiles;
}

void PaintTiles(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                const TFillObserver& Observer) {
  TFillContext context;
  context.Observer = Observer;
  PaintTiles(Bitmap, Range, Area, Level, context);
}

void PaintTiles(TBitmap& Bitmap, const TRect& Range, const TGeoRect& Area, int32_t Level,
                const TFillContext& Context) {
  const int32_t width = Bitmap.Width();
  const int32_t height = Bitmap.Height();
  const TPictureMapping mapping = PictureMapping(Area, width, height);
  const TTileRange range = RequestedRange(Range);
  TTileFetcher fetcher(Context);
  TBitmap tile;

  TFillProgress progress;
  progress.Level = Level;
  progress.Range = Range;
  progress.Total = static_cast<int>(std::min<int64_t>(range.Count(), INT_MAX));
  if (Context.Prepare) Context.Prepare(TilesInPaintOrder(Range, Level));
  if (Context.Observer) Context.Observer(progress);

  ForEachTileInPaintOrder(range, Level, [&](const TTileId& id) {
    const TTilePlacement place = TilePlacement(mapping, TileToGeoRect(id.X, id.Y, Level), width, height);
    TGraphic* image = nullptr;
    const bool arrived = fetcher.Fetch(id, image);
    ++progress.Requested;
    if (arrived) {
      if (place.Drawable) {
        tile.SetWidth(place.Src.Right - place.Src.Left);
        tile.SetHeight(place.Src.Bottom - place.Src.Top);
        tile.Canvas().Draw(-place.Src.Left, -place.Src.Top, *image);
      }
      if (Context.Pause) {
        Context.Pause(kPauseAfterTileMs);
      } else {
        Sleep(kPauseAfterTileMs);
      }
      if (place.Drawable) {
        Bitmap.Canvas().StretchDraw(place.Dst, tile);
        ++progress.Drawn;
      }
    }
    if (Context.Observer) Context.Observer(progress);
  });
}
