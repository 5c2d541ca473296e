#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace satview::test {

// A picture read back from a file, pixels as 0xFFRRGGBB.
struct TReadPicture {
  bool Ok = false;
  std::string Error;
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;
  uint32_t Pixel(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

// Through libpng's simplified reader; Ok only for 8-bit RGB without alpha.
TReadPicture ReadPng(const std::filesystem::path& file);

// What libtiff says of a TIFF's layout.
struct TTiffLayout {
  int Compression = 0;
  int Photometric = 0;
  int BitsPerSample = 0;
  int SamplesPerPixel = 0;
  int Predictor = 0;
  int RowsPerStrip = 0;
  bool Tiled = false;
  bool BigTiff = false;
};

// Through libtiff, scan line by scan line; Ok only for 8-bit contiguous RGB.
TReadPicture ReadTiff(const std::filesystem::path& file, TTiffLayout* layout = nullptr);

}  // namespace satview::test
