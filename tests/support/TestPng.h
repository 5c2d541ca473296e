#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace satview::test {

// What EncodeTestPng writes: any colour type and bit depth the format allows.
struct TTestPng {
  int Width = 1;
  int Height = 1;
  int ColourType = 2;  // PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  int BitDepth = 8;
  bool Interlaced = false;
  // Row by row, the samples of each pixel (1, 2, 3 or 4 by the colour type; a
  // palette index for a palette image), each below 2^BitDepth.
  std::vector<uint16_t> Samples;
  std::vector<std::array<uint8_t, 3>> Palette;
  // tRNS: the opacity of the first palette entries, or the one fully
  // transparent grey level / RGB colour (grey in [0]).
  std::vector<uint8_t> PaletteAlpha;
  std::optional<std::array<uint16_t, 3>> TransparentColour;
};

// The PNG file of png, made by libpng. The description must be valid: libpng
// ends the process on an error here.
std::string EncodeTestPng(const TTestPng& png);

// A Side x Side RGB PNG of one colour (0xRRGGBB).
std::string SolidTestPng(int Side, uint32_t Rgb);

}  // namespace satview::test
