/*
 * Draws quadtree keys onto a picture from a built-in bitmap font. DrawLabel lays down the black
 * box first, then asks GlyphPixel about each font pixel and fills a square for those with ink.
 * Both go through FillRect, which does the clipping.
 */
#include "tools/tileserver/TileFont.h"

#include <algorithm>
#include <cstdint>

namespace tileserver {

namespace {

// One row per byte, the left column in bit 2.
struct TGlyph {
  char Letter;
  uint8_t Rows[kGlyphHeight];
};

constexpr TGlyph kGlyphs[] = {
    {'t', {0b010, 0b111, 0b010, 0b010, 0b011}},
    {'q', {0b011, 0b101, 0b011, 0b001, 0b001}},
    {'r', {0b000, 0b111, 0b100, 0b100, 0b100}},
    {'s', {0b011, 0b100, 0b010, 0b001, 0b110}},
};

// The rectangle is half-open, without x1 and y1. One wholly outside the picture ends up with empty
// loops after clamping.
void FillRect(TRgbImage& image, int x0, int y0, int x1, int y1, const uint8_t rgb[3]) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.Width);
  y1 = std::min(y1, image.Height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) std::copy(rgb, rgb + 3, image.At(x, y));
}

}  // namespace

bool GlyphPixel(char letter, int col, int row) {
  if (col < 0 || col >= kGlyphWidth || row < 0 || row >= kGlyphHeight) return false;
  // Column 0 is the highest of the three bits: in 0b011, the foot of 't', column 0 shifts by 2 and
  // gives 0, column 1 gives 1.
  for (const TGlyph& g : kGlyphs)
    if (g.Letter == letter) return (g.Rows[row] >> (kGlyphWidth - 1 - col)) & 1;
  return false;
}

void DrawLabel(TRgbImage& image, std::string_view text, int x, int y, int scale) {
  static constexpr uint8_t kInk[3] = {255, 255, 255};
  static constexpr uint8_t kPaper[3] = {0, 0, 0};
  const int advance = (kGlyphWidth + 1) * scale;
  const int pad = scale;
  // The last letter needs no gap after it, hence the subtracted scale. Four letters at scale 2
  // take 4 * 8 - 2 + 4 = 34 pixels.
  const int width = static_cast<int>(text.size()) * advance - scale + 2 * pad;
  FillRect(image, x, y, x + width, y + kGlyphHeight * scale + 2 * pad, kPaper);
  for (size_t i = 0; i < text.size(); ++i) {
    const int left = x + pad + static_cast<int>(i) * advance;
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int col = 0; col < kGlyphWidth; ++col)
        if (GlyphPixel(text[i], col, row))
          FillRect(image, left + col * scale, y + pad + row * scale, left + (col + 1) * scale,
                   y + pad + (row + 1) * scale, kInk);
  }
}

}  // namespace tileserver
