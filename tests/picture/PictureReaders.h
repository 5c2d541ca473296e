#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace satview::test {

// A picture read back from a file, pixels as 0xFFRRGGBB: the colour samples
// as stored, whatever the alpha. Alpha holds the alpha samples of a file that
// has them, row after row, and is empty for one that has none.
struct TReadPicture {
  bool Ok = false;
  std::string Error;
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;
  std::vector<uint8_t> Alpha;
  uint32_t Pixel(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
  uint8_t AlphaAt(int x, int y) const { return Alpha[static_cast<size_t>(y) * Width + x]; }
};

// Through libpng's simplified reader; Ok only for 8-bit RGB or RGBA.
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
  std::vector<uint16_t> ExtraSamples;  // what each sample past the colours is
  std::string Copyright;               // the Copyright tag, empty when absent
};

// Through libtiff, scan line by scan line; Ok only for 8-bit contiguous RGB,
// or RGB and an unassociated alpha.
TReadPicture ReadTiff(const std::filesystem::path& file, TTiffLayout* layout = nullptr);

}  // namespace satview::test
