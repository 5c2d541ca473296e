/*
 * Copies a bitmap's pixels row by row into a newly allocated Qt image.
 */
#include "Unit1/BitmapImage.h"

#include <cstdint>
#include <cstring>

#include "platform/Graphics.h"

namespace satview {

QImage ToQImage(const TBitmap& bitmap) {
  if (bitmap.Empty()) return QImage();
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  const size_t rowBytes = static_cast<size_t>(bitmap.Width()) * sizeof(uint32_t);
  // Each side supplies its own row address, so their row layouts need not match.
  for (int y = 0; y < bitmap.Height(); ++y) std::memcpy(image.scanLine(y), bitmap.ScanLine(y), rowBytes);
  return image;
}

}  // namespace satview
