#pragma once

#include <QImage>

namespace satview {

class TBitmap;

// A copy of the picture as a Qt image in RGB32, pixel for pixel (TBitmap's
// 0xFFRRGGBB is that format's layout). The copy owns its pixels, so it stays
// valid whatever happens to the bitmap. A null image for an empty picture, or
// when the memory for the copy cannot be had.
QImage ToQImage(const TBitmap& bitmap);

}  // namespace satview
