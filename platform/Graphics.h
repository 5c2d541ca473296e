#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "base/Types.h"

namespace satview {

class TBitmap;

// Room for pixels. A large picture gets its memory in huge pages where the
// system lends them on request: every first write to a 4 KiB page is a fault,
// and on a virtual machine filling a 5 MB picture page by page took 13 ms,
// in 2 MiB pages under 2 ms. Small pictures come from the heap as usual.
void* AllocatePixelMemory(size_t bytes);
void FreePixelMemory(void* memory);

template <class T>
struct TPixelAllocator {
  using value_type = T;
  TPixelAllocator() = default;
  template <class U>
  TPixelAllocator(const TPixelAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocatePixelMemory(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) { FreePixelMemory(p); }
  friend bool operator==(const TPixelAllocator&, const TPixelAllocator&) { return true; }
};

// Anything that can be drawn onto a picture at a point at its natural size.
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual int Width() = 0;
  virtual int Height() = 0;
  // Plain pixel copy of this graphic with its top-left corner at (x, y) of
  // dest, clipped to dest.
  virtual void DrawOnto(TBitmap& dest, int x, int y) = 0;
  // The opacity of row y (0..255 per pixel, Width() of them) of a graphic
  // that carries transparency, whose drawn pixels are then already blended on
  // white; null for a row that is wholly opaque.
  virtual const uint8_t* OpacityRow(int /*y*/) { return nullptr; }
};

// Drawing surface of one picture.
class TCanvas {
 public:
  explicit TCanvas(TBitmap& owner) : owner_(owner) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // Draws graphic at (x, y), natural size, plain copy, clipped.
  void Draw(int x, int y, TGraphic& graphic);
  // Scales the whole of source into dest (right and bottom exclusive) by
  // nearest neighbour, replacing the pixels there; clipped to this picture.
  void StretchDraw(const TRect& dest, const TBitmap& source);

 private:
  TBitmap& owner_;
};

// A raster in the display's pixel format: 32 bits per pixel, 0xFFRRGGBB.
// It starts empty (0 x 0) and has pixels only while both sides are non-zero.
// Growing a side keeps the old pixels at the top-left and makes the new part
// white; shrinking cuts off; setting a side to its present value changes
// nothing. A negative side counts as 0.
class TBitmap : public TGraphic {
 public:
  static constexpr uint32_t kWhite = 0xFFFFFFFFu;

  TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() override { return width_; }
  int Height() override { return height_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetWidth(int width);
  void SetHeight(int height);
  bool Empty() const { return width_ == 0 || height_ == 0; }

  TCanvas& Canvas() { return canvas_; }

  uint32_t Pixel(int x, int y) const;
  void SetPixel(int x, int y, uint32_t color);
  // Row y: Width() pixels. Only valid while the picture is not empty.
  uint32_t* ScanLine(int y);
  const uint32_t* ScanLine(int y) const;

  void DrawOnto(TBitmap& dest, int x, int y) override;

 private:
  void Resize(int width, int height);

  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t, TPixelAllocator<uint32_t>> pixels_;
  TCanvas canvas_;
};

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::TBitmap;
using satview::TCanvas;
using satview::TGraphic;
