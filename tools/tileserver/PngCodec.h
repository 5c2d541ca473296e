#pragma once

#include <string>

#include "tools/tileserver/RgbImage.h"

// Encodes the picture as an 8-bit RGB PNG. Raises EImageError (JpegCodec.h)
// when libpng refuses it.
std::string EncodePng(const TRgbImage& image);
