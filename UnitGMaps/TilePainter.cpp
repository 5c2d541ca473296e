#include "UnitGMaps/TilePainter.h"

#include <algorithm>
#include <climits>

#include "UnitGMaps/Settings.h"
#include "UnitGMaps/TileDownload.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "platform/Sleep.h"
#include "platform/TileImage.h"
#include "tiles/Numeric.h"

namespace satview {

namespace {

constexpr unsigned kPauseAfterTileMs = 20;

}  // namespace

namespace {

// A negative index, or one at or past 2^depth, lies outside the world. Its
// quadtree key would name some other tile, so such tiles are not requested at all.
TTileRange RequestedRange(const TRect& Range, int32_t Level) {
  return InsideWorld(TTileRange::FromRect(Range), DepthOfLevel(Level));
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
  const TTileRange range = RequestedRange(Range, Level);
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
  const TTileRange range = RequestedRange(Range, Level);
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

}  // namespace satview
