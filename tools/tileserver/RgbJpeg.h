#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tools/tileserver/RgbImage.h"

namespace tileserver {

// A picture that cannot be read or written; what() says why.
class EImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The width and height a JPEG's header declares, read without decoding any
// pixel. Raises EImageError with libjpeg's message when the header is not
// readable.
std::pair<int, int> JpegSize(std::string_view data);

// The server's JPEG codec works on plain RGB pictures in memory, whole, at
// the file's own size. satview's viewer decodes into its drawable bitmaps on
// the first draw, down to the display's colours; the two share only
// libjpeg's error guard.

// Decodes a whole JPEG file (colour or greyscale) into RGB. Raises EImageError
// with libjpeg's message for anything the library rejects, and for four-component
// (CMYK/YCCK) files.
TRgbImage DecodeJpegToRgb(std::string_view data);

// Encodes a baseline, three-component JPEG at the given quality (1..100).
std::string EncodeRgbAsJpeg(const TRgbImage& image, int quality);

}  // namespace tileserver
