#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Errors.h"

namespace satview {

class TBitmap;

// A PNG body that cannot be drawn: corrupt, cut short, too large or of a kind
// libpng refuses. what() is "PNG error: " and the reason.
class EPNG : public Exception {
 public:
  explicit EPNG(const std::string& reason);
};

// Larger pictures are refused before any pixel memory is taken; a tile is
// 256 x 256, so this leaves room for 64 of them, as for JPEG tiles.
inline constexpr uint32_t kMaxPngSide = 2048;

// True when data starts with the eight bytes of the PNG signature.
bool HasPngSignature(const uint8_t* data, size_t size);

// Decodes a whole PNG file into a picture of the image's size: every colour type
// and bit depth ends as 8-bit RGB, transparency (an alpha channel or tRNS)
// composited on white. With colour c and opacity a at the file's bit depth
// (maxval m = 255 or 65535), out = (c * a + m * (m - a) + m / 2) / m in
// integers, i.e. rounded to nearest (m is odd, so there is never a tie); 16-bit
// results then become 8-bit as (v * 255 + 32767) / 65535, again the nearest.
// This is what netpbm's pngtopnm -mix gives. gAMA, bKGD and colour profiles
// are ignored. Raises EPNG on any failure.
//
// With Opacity given, a picture with transparency also leaves there its
// opacity, 0..255 per pixel row after row (a 16-bit alpha as its nearest
// 8-bit value), so that what lies under a transparent pixel can be told from
// white; a picture without an alpha channel or tRNS leaves it empty.
std::unique_ptr<TBitmap> DecodePng(const uint8_t* data, size_t size, std::vector<uint8_t>* Opacity = nullptr);

}  // namespace satview
