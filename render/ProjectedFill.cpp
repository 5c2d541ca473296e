#include "render/ProjectedFill.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>

#include "base/Errors.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/TileSteps.h"

namespace satview {

namespace {

// Walks the picture's rows north to south and tells, for each row, which
// tile rows it reads and which of them no earlier row read. Both the request
// order and the fill follow this one walk, so they cannot disagree.
template <class F>
void ForEachRowsTileRows(const TProjectedGrid& grid, int32_t height, TResampling resampling, F&& visit) {
  int64_t next = INT64_MIN;  // the first tile row not yet read by any row
  for (int32_t row = 0; row < height; ++row) {
    const TTileSpan span = TileRowsOfRow(grid, row, resampling);
    if (span.Empty()) {
      visit(row, span, TTileSpan{});
      continue;
    }
    const TTileSpan fresh{static_cast<int32_t>(std::max<int64_t>(next, span.First)), span.Last};
    next = std::max<int64_t>(next, int64_t{span.Last} + 1);
    visit(row, span, fresh);
  }
}

// Puts into the top byte of each of a held tile's pixels how much of it the
// tile covers: its opacity where it has some, none past a picture smaller
// than the tile.
void MarkCoverage(uint32_t* pixels, int32_t size, TGraphic& image) {
  const int32_t width = std::clamp(image.Width(), 0, size);
  const int32_t height = std::clamp(image.Height(), 0, size);
  for (int32_t j = 0; j < size; ++j) {
    uint32_t* row = pixels + static_cast<size_t>(j) * size;
    const uint8_t* opacity = j < height ? image.OpacityRow(j) : nullptr;
    for (int32_t i = 0; i < size; ++i) {
      const uint32_t alpha = j < height && i < width ? (opacity ? opacity[i] : 255u) : 0u;
      row[i] = (row[i] & 0x00FFFFFFu) | alpha << 24;
    }
  }
}

TProjectedGrid GridOf(const TProjectedPicture& picture) {
  return TProjectedGrid(picture.Geo, picture.Level, picture.TileSize);
}

}  // namespace

std::vector<TTileId> TilesForProjectedFill(const TProjectedPicture& Picture) {
  const TProjectedGrid grid = GridOf(Picture);
  const TTileSpan columns = TileColumnsOfPicture(grid, Picture.Width, Picture.Resampling);
  std::vector<TTileId> order;
  if (columns.Empty()) return order;
  ForEachRowsTileRows(grid, Picture.Height, Picture.Resampling,
                      [&](int32_t, const TTileSpan&, const TTileSpan& fresh) {
                        for (int32_t y = fresh.First; y <= fresh.Last; ++y)
                          for (int32_t x = columns.First; x <= columns.Last; ++x)
                            order.push_back(TTileId{Picture.Level, x, y});
                      });
  return order;
}

int64_t ProjectedTileCount(const TProjectedPicture& Picture) {
  const TProjectedGrid grid = GridOf(Picture);
  const TTileSpan columns = TileColumnsOfPicture(grid, Picture.Width, Picture.Resampling);
  if (columns.Empty()) return 0;
  int64_t rows = 0;
  ForEachRowsTileRows(grid, Picture.Height, Picture.Resampling,
                      [&](int32_t, const TTileSpan&, const TTileSpan& fresh) {
                        if (!fresh.Empty()) rows += int64_t{fresh.Last} - fresh.First + 1;
                      });
  return rows * (int64_t{columns.Last} - columns.First + 1);
}

void FillProjectedInBands(const TProjectedPicture& Picture, int32_t BandRows, const TFillContext& Context,
                          const TBandSink& Sink) {
  FillProjectedWithCoverage(Picture, BandRows, Context,
                            [&](const TBitmap& band, const uint8_t*, int32_t top) {
                              if (Sink) Sink(band, top);
                            });
}

void FillProjectedWithCoverage(const TProjectedPicture& Picture, int32_t BandRows,
                               const TFillContext& Context, const TCoveredBandSink& Sink) {
  if (BandRows < 1) throw Exception("a band needs at least one row");
  const TProjectedGrid grid = GridOf(Picture);
  const int32_t width = std::max(Picture.Width, 0);
  const int32_t height = std::max(Picture.Height, 0);
  const TTileSpan columns = TileColumnsOfPicture(grid, width, Picture.Resampling);
  const std::vector<TTileId> order = TilesForProjectedFill(Picture);

  TFillProgress progress;
  progress.Level = Picture.Level;
  if (!order.empty()) {
    progress.Range = TRect{columns.First, order.front().Y, columns.Last, order.back().Y};
  } else {
    progress.Range = TRect{0, 0, -1, -1};
  }
  progress.Total = static_cast<int>(std::min<size_t>(order.size(), INT_MAX));
  // Held for the fill, so that a run's stack replaced meanwhile stays alive.
  std::shared_ptr<TTileStack> runStack;
  if (Context.Stack == nullptr) runStack = RunStack();
  TTileStack& stack = Context.Stack != nullptr ? *Context.Stack : *runStack;
  stack.Source().Prepare(order, Context.Stop);
  if (Context.Observer) Context.Observer(progress);

  TTileSteps steps(Context, stack);
  // The picture says the size its plan was made for; the sampler reads the
  // tiles at that size.
  const int32_t size = Picture.TileSize;
  TBitmap work;
  // Decoded tiles by tile row, each row west to east; null where a tile did
  // not arrive.
  std::map<int32_t, std::vector<std::unique_ptr<uint32_t[]>>> held;
  const size_t across = columns.Empty() ? 0 : static_cast<size_t>(columns.Last - columns.First + 1);

  auto fetchRow = [&](int32_t y) {
    std::vector<std::unique_ptr<uint32_t[]>>& tiles = held[y];
    tiles.resize(across);
    for (size_t c = 0; c < across; ++c) {
      const TTileId id{Picture.Level, columns.First + static_cast<int32_t>(c), y};
      if (steps.Cancelled()) return;
      const bool arrived = steps.Take(id, [&](TGraphic& image) {
        // A tile smaller than the source's size leaves white where it has none.
        work.SetWidth(0);
        work.SetWidth(size);
        work.SetHeight(size);
        work.Canvas().Draw(0, 0, image);
        auto pixels = std::make_unique<uint32_t[]>(static_cast<size_t>(size) * size);
        for (int32_t j = 0; j < size; ++j)
          std::memcpy(pixels.get() + static_cast<size_t>(j) * size, work.ScanLine(j),
                      size * sizeof(uint32_t));
        MarkCoverage(pixels.get(), size, image);
        tiles[c] = std::move(pixels);
      });
      ++progress.Requested;
      if (arrived) ++progress.Drawn;
      if (Context.Observer) Context.Observer(progress);
    }
  };

  TBitmap band;
  // The band's coverage, one byte a pixel beside it: none until sampled.
  std::vector<uint8_t> coverage;
  int32_t bandTop = 0;
  TTileWindow window;
  window.TileSize = size;
  window.Columns = columns;
  ForEachRowsTileRows(
      grid, height, Picture.Resampling, [&](int32_t row, const TTileSpan& span, const TTileSpan& fresh) {
        // A cancelled fill sends no band after the one it was in.
        if (Context.Stop.stop_requested()) return;
        if (row == bandTop && width > 0) {
          band.SetWidth(width);
          band.SetHeight(std::min(BandRows, height - bandTop));
          for (int32_t j = 0; j < band.Height(); ++j) std::fill_n(band.ScanLine(j), width, TBitmap::kWhite);
          coverage.assign(static_cast<size_t>(width) * static_cast<size_t>(band.Height()), 0);
        }
        if (!span.Empty() && across > 0) {
          for (int32_t y = fresh.First; y <= fresh.Last; ++y) fetchRow(y);
          // Rows go south: a tile row north of this row's first is read by no later row.
          held.erase(held.begin(), held.lower_bound(span.First));
          window.Rows = span;
          window.Tiles.clear();
          for (int32_t y = span.First; y <= span.Last; ++y)
            for (const auto& tile : held.at(y)) window.Tiles.push_back(tile.get());
          if (width > 0)
            SampleRow(band.ScanLine(row - bandTop), width, row, grid, Picture.Resampling, window,
                      coverage.data() + static_cast<size_t>(row - bandTop) * static_cast<size_t>(width));
        }
        if (width > 0 && row - bandTop + 1 == band.Height()) {
          if (Sink) Sink(band, coverage.data(), bandTop);
          bandTop = row + 1;
        }
      });
}

}  // namespace satview
