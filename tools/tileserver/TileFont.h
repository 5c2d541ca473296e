#pragma once

#include <string_view>

#include "tools/tileserver/RgbImage.h"

namespace tileserver {

// A tiny bitmap font for the letters of quadtree keys (t, q, r, s), three
// pixels wide and five high.
constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;

// Whether the glyph of letter has ink at (col, row); false for any other letter.
bool GlyphPixel(char letter, int col, int row);

// Draws text in white ink on a black box with its top-left corner at (x, y),
// each font pixel as a scale x scale square; clipped to the picture. The box
// has a margin of one font pixel; letters advance by four font pixels.
void DrawLabel(TRgbImage& image, std::string_view text, int x, int y, int scale);

}  // namespace tileserver
