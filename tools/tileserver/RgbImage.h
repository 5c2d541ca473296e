#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tileserver {

// A plain 24-bit picture, rows top to bottom, three bytes (R, G, B) per pixel.
struct TRgbImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;

  TRgbImage() = default;
  TRgbImage(int width, int height)
      : Width(width), Height(height), Pixels(static_cast<size_t>(width) * height * 3) {}

  uint8_t* At(int x, int y) { return &Pixels[(static_cast<size_t>(y) * Width + x) * 3]; }
  const uint8_t* At(int x, int y) const { return &Pixels[(static_cast<size_t>(y) * Width + x) * 3]; }
};

}  // namespace tileserver
