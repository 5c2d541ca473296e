/*
 * Builds a chain of ever smaller copies of a 2:1 picture and turns geographic coordinates into
 * blended pixels of one of them. LoadWorldImage reads and decodes the file and hands the pixels to
 * TWorldImage, which checks the shape before halving. Indices from LonToColumn and LatToRow hold
 * only for the copy they were computed from, so BlendSample must get that same one.
 */
#include "tools/tileserver/WorldImage.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/tileserver/RgbJpeg.h"

namespace tileserver {

namespace {

TRgbImage HalfSize(const TRgbImage& src) {
  TRgbImage dst(src.Width / 2, src.Height / 2);
  for (int y = 0; y < dst.Height; ++y) {
    for (int x = 0; x < dst.Width; ++x) {
      const uint8_t* a = src.At(2 * x, 2 * y);
      const uint8_t* b = src.At(2 * x + 1, 2 * y);
      const uint8_t* c = src.At(2 * x, 2 * y + 1);
      const uint8_t* d = src.At(2 * x + 1, 2 * y + 1);
      uint8_t* out = dst.At(x, y);
      // Adding 2 rounds the mean to the nearest value: 1, 2, 2 and 2 sum to 7 and give 2, not 1.
      for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k] + 2) / 4);
    }
  }
  return dst;
}

}  // namespace

TWorldImage::TWorldImage(TRgbImage image) {
  if (image.Width <= 0 || image.Height <= 0) throw EImageError("the world picture is empty");
  if (image.Width != 2 * image.Height)
    throw EImageError("the world picture must be twice as wide as high (equirectangular), not " +
                      std::to_string(image.Width) + " x " + std::to_string(image.Height));
  // The full picture must stay first: Width, Full and the fallback of ForWidth rely on the order
  // from large to small.
  levels_.push_back(std::move(image));
  // The smallest tile world is 256 pixels wide; no copy below that is needed.
  while (levels_.back().Height % 2 == 0 && levels_.back().Width / 2 >= 256)
    levels_.push_back(HalfSize(levels_.back()));
}

const TRgbImage& TWorldImage::ForWidth(double minWidth) const {
  for (auto it = levels_.rbegin(); it != levels_.rend(); ++it)
    if (it->Width >= minWidth) return *it;
  return levels_.front();
}

TWorldImage LoadWorldImage(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) throw EImageError("cannot open image file " + path + ": " + std::strerror(errno));
  std::string data;
  char buffer[64 * 1024];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) data.append(buffer, got);
  // fread gives 0 at the end and on an error alike; only ferror tells a half-read file from a
  // whole one.
  if (std::ferror(file.get()))
    throw EImageError("bad image file " + path + ": cannot read it: " + std::strerror(errno));
  try {
    return TWorldImage(DecodeJpegToRgb(data));
  } catch (const EImageError& e) {
    throw EImageError("bad image file " + path + ": " + e.what());
  }
}

TAxisSample LonToColumn(const TRgbImage& image, double lon) {
  const double u = (lon + 180.0) / 360.0 * image.Width - 0.5;
  const double base = std::floor(u);
  TAxisSample s;
  s.F = static_cast<float>(u - base);
  // At lon -180 and width 512, u is -0.5 and base -1; the remainder -1 becomes column 511, blended
  // half and half with column 0.
  long long i = static_cast<long long>(base) % image.Width;
  if (i < 0) i += image.Width;
  s.I0 = static_cast<int>(i);
  s.I1 = s.I0 + 1 == image.Width ? 0 : s.I0 + 1;
  return s;
}

TAxisSample LatToRow(const TRgbImage& image, double lat) {
  const double v = (90.0 - lat) / 180.0 * image.Height - 0.5;
  TAxisSample s;
  // Written as a negation so that NaN also lands on row 0 with weight 0.
  if (!(v > 0)) return s;
  if (v >= image.Height - 1) {
    s.I0 = s.I1 = image.Height - 1;
    return s;
  }
  const double base = std::floor(v);
  s.I0 = static_cast<int>(base);
  s.I1 = s.I0 + 1;
  s.F = static_cast<float>(v - base);
  return s;
}

void SampleEquirect(const TRgbImage& image, double lat, double lon, uint8_t rgb[3]) {
  BlendSample(image, LonToColumn(image, lon), LatToRow(image, lat), rgb);
}

}  // namespace tileserver
