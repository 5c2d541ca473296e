#pragma once

#include <string>
#include <utility>

#include "tools/tileserver/RgbImage.h"

namespace tileserver {

// Encodes the picture as an 8-bit RGB PNG. Raises EImageError (JpegCodec.h)
// when libpng refuses it.
std::string EncodePng(const TRgbImage& image);

inline constexpr unsigned kMaxPngSide = 4096;

// The width and height a PNG's header declares, read without decoding any
// pixel. Raises EImageError for anything libpng refuses.
std::pair<int, int> PngSize(const std::string& data);

// Decodes a PNG of any colour type into RGB, transparency laid on white.
// Raises EImageError for anything libpng refuses and for pictures wider or
// higher than kMaxPngSide.
TRgbImage DecodePng(const std::string& data);

}  // namespace tileserver
