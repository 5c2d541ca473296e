#include "platform/Graphics.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace satview {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// From two huge pages up; smaller pictures (a tile is 256 KiB) stay on the heap.
constexpr size_t kHugePagesFrom = 2 * kHugePage;

}  // namespace

void* AllocatePixelMemory(size_t bytes) {
  if (bytes < kHugePagesFrom) {
    if (void* memory = std::malloc(std::max<size_t>(bytes, 1))) return memory;
    throw std::bad_alloc();
  }
  if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (memory == nullptr) throw std::bad_alloc();
  // Advice only: where huge pages are off or used up, small ones serve.
  ::madvise(memory, rounded, MADV_HUGEPAGE);
  return memory;
}

void FreePixelMemory(void* memory) { std::free(memory); }

namespace {

// Part of the span [origin, origin + length) that lies in [0, limit), in
// 64-bit so that no sum of two int32 values can overflow.
struct TSpan {
  int64_t First = 0;
  int64_t Last = 0;  // exclusive
  bool Empty() const { return Last <= First; }
};

TSpan ClipSpan(int64_t origin, int64_t length, int64_t limit) {
  return {std::max<int64_t>(origin, 0), std::min<int64_t>(origin + length, limit)};
}

}  // namespace

void TCanvas::Draw(int x, int y, TGraphic& graphic) { graphic.DrawOnto(owner_, x, y); }

void TCanvas::StretchDraw(const TRect& dest, const TBitmap& source) {
  if (source.Empty() || dest.Right <= dest.Left || dest.Bottom <= dest.Top) return;

  const int64_t destW = int64_t{dest.Right} - dest.Left;
  const int64_t destH = int64_t{dest.Bottom} - dest.Top;
  const TSpan cols = ClipSpan(dest.Left, destW, owner_.Width());
  const TSpan rows = ClipSpan(dest.Top, destH, owner_.Height());
  if (cols.Empty() || rows.Empty()) return;

  // Destination pixel i of a span n wide takes the source pixel under its
  // centre: floor((2i + 1) * srcN / (2n)). The index i is counted from the
  // unclipped edge, so clipping never shifts the sampling. With i < n < 2^32
  // and srcN < 2^31 the product stays below 2^64.
  auto sourceIndex = [](int64_t i, int64_t n, int srcN) {
    return static_cast<int>((2 * static_cast<uint64_t>(i) + 1) * static_cast<uint64_t>(srcN) /
                            (2 * static_cast<uint64_t>(n)));
  };

  std::vector<int> srcCol(static_cast<size_t>(cols.Last - cols.First));
  for (int64_t x = cols.First; x < cols.Last; ++x)
    srcCol[static_cast<size_t>(x - cols.First)] = sourceIndex(x - dest.Left, destW, source.Width());

  // Drawing a picture into itself must read the pixels as they were before.
  std::vector<uint32_t> copy;
  const uint32_t* srcPixels = source.ScanLine(0);
  if (&source == &owner_) {
    copy.assign(srcPixels, srcPixels + static_cast<size_t>(source.Width()) * source.Height());
    srcPixels = copy.data();
  }

  for (int64_t y = rows.First; y < rows.Last; ++y) {
    const int sy = sourceIndex(y - dest.Top, destH, source.Height());
    const uint32_t* srcRow = srcPixels + static_cast<size_t>(sy) * source.Width();
    uint32_t* out = owner_.ScanLine(static_cast<int>(y)) + cols.First;
    for (size_t k = 0; k < srcCol.size(); ++k) out[k] = srcRow[srcCol[k]];
  }
}

TBitmap::TBitmap() : canvas_(*this) {}

void TBitmap::SetWidth(int width) { Resize(std::max(width, 0), height_); }

void TBitmap::SetHeight(int height) { Resize(width_, std::max(height, 0)); }

void TBitmap::Resize(int width, int height) {
  if (width == width_ && height == height_) return;
  std::vector<uint32_t, TPixelAllocator<uint32_t>> pixels;
  if (width > 0 && height > 0) {
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kWhite);
    const int keepW = std::min(width, width_);
    const int keepH = Empty() ? 0 : std::min(height, height_);
    for (int y = 0; y < keepH; ++y)
      std::memcpy(&pixels[static_cast<size_t>(y) * width], &pixels_[static_cast<size_t>(y) * width_],
                  static_cast<size_t>(keepW) * sizeof(uint32_t));
  }
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
}

uint32_t TBitmap::Pixel(int x, int y) const {
  if (x < 0 || x >= width_ || y < 0 || y >= height_) throw std::out_of_range("TBitmap::Pixel");
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

void TBitmap::SetPixel(int x, int y, uint32_t color) {
  if (x < 0 || x >= width_ || y < 0 || y >= height_) throw std::out_of_range("TBitmap::SetPixel");
  pixels_[static_cast<size_t>(y) * width_ + x] = color;
}

uint32_t* TBitmap::ScanLine(int y) {
  if (Empty() || y < 0 || y >= height_) throw std::out_of_range("TBitmap::ScanLine");
  return &pixels_[static_cast<size_t>(y) * width_];
}

const uint32_t* TBitmap::ScanLine(int y) const {
  if (Empty() || y < 0 || y >= height_) throw std::out_of_range("TBitmap::ScanLine");
  return &pixels_[static_cast<size_t>(y) * width_];
}

void TBitmap::DrawOnto(TBitmap& dest, int x, int y) {
  if (Empty() || dest.Empty()) return;
  const TSpan cols = ClipSpan(x, width_, dest.width_);
  const TSpan rows = ClipSpan(y, height_, dest.height_);
  if (cols.Empty() || rows.Empty()) return;
  const size_t count = static_cast<size_t>(cols.Last - cols.First);
  auto copyRow = [&](int64_t dy) {
    const uint32_t* from =
        &pixels_[static_cast<size_t>(dy - y) * width_ + static_cast<size_t>(cols.First - x)];
    uint32_t* to = &dest.pixels_[static_cast<size_t>(dy) * dest.width_ + static_cast<size_t>(cols.First)];
    std::memmove(to, from, count * sizeof(uint32_t));
  };
  // A picture drawn onto itself lower down must copy its rows bottom-up so
  // that no row is overwritten before it is read; memmove covers the overlap
  // within a row.
  if (&dest == this && y > 0) {
    for (int64_t dy = rows.Last - 1; dy >= rows.First; --dy) copyRow(dy);
  } else {
    for (int64_t dy = rows.First; dy < rows.Last; ++dy) copyRow(dy);
  }
}

}  // namespace satview
