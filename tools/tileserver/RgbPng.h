#pragma once

#include <string>
#include <utility>

#include "tools/tileserver/RgbImage.h"

namespace tileserver {

// The server's PNG codec: whole RGB pictures to and from memory, transparency
// laid on white. satview's PNG writer streams rows of a large export into a
// file, and its decoder keeps alpha in a drawable bitmap.

// Encodes the picture as an 8-bit RGB PNG. Raises EImageError (RgbJpeg.h)
// when libpng refuses it.
std::string EncodeRgbAsPng(const TRgbImage& image);

inline constexpr unsigned kMaxPngSide = 4096;

// The width and height a PNG's header declares, read without decoding any
// pixel. Raises EImageError for anything libpng refuses.
std::pair<int, int> PngSize(const std::string& data);

// Decodes a PNG of any colour type into RGB, transparency laid on white.
// Raises EImageError for anything libpng refuses and for pictures wider or
// higher than kMaxPngSide.
TRgbImage DecodePngOnWhite(const std::string& data);

}  // namespace tileserver
