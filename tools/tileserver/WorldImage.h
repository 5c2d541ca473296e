#pragma once

#include <string>
#include <vector>

#include "tools/tileserver/RgbImage.h"

namespace tileserver {

// An equirectangular picture of the whole world (longitude -180..180 left to
// right, latitude 90..-90 top to bottom, twice as wide as high), kept with a
// chain of half-size copies so that small-scale tiles are drawn from a picture
// of about their own resolution instead of skipping most source pixels.
class TWorldImage {
 public:
  // Raises EImageError when the picture is empty or not of 2:1 shape.
  explicit TWorldImage(TRgbImage image);

  int Width() const { return levels_.front().Width; }
  int Height() const { return levels_.front().Height; }
  const TRgbImage& Full() const { return levels_.front(); }

  // The smallest stored copy that is at least minWidth pixels wide (the full
  // picture when none is).
  const TRgbImage& ForWidth(double minWidth) const;

 private:
  std::vector<TRgbImage> levels_;
};

// Reads and decodes a JPEG world picture. Raises EImageError naming the file
// when it cannot be read, is not a decodable JPEG, or is not 2:1.
TWorldImage LoadWorldImage(const std::string& path);

// Where one coordinate falls between two neighbouring pixel centres: the two
// indices and the weight of the second one.
struct TAxisSample {
  int I0 = 0;
  int I1 = 0;
  float F = 0;
};

// Longitudes wrap around the picture's width.
TAxisSample LonToColumn(const TRgbImage& image, double lon);
// Latitudes beyond the first or last row's centre take that row.
TAxisSample LatToRow(const TRgbImage& image, double lat);

inline void BlendSample(const TRgbImage& image, const TAxisSample& col, const TAxisSample& row,
                        uint8_t rgb[3]) {
  const uint8_t* a = image.At(col.I0, row.I0);
  const uint8_t* b = image.At(col.I1, row.I0);
  const uint8_t* c = image.At(col.I0, row.I1);
  const uint8_t* d = image.At(col.I1, row.I1);
  for (int k = 0; k < 3; ++k) {
    const float top = a[k] + (b[k] - a[k]) * col.F;
    const float bottom = c[k] + (d[k] - c[k]) * col.F;
    rgb[k] = static_cast<uint8_t>(top + (bottom - top) * row.F + 0.5f);
  }
}

// Bilinear sample of an equirectangular picture at (lat, lon) in degrees:
// longitudes wrap around, latitudes beyond the picture's first and last pixel
// rows take those rows. Writes three bytes to rgb.
void SampleEquirect(const TRgbImage& image, double lat, double lon, uint8_t rgb[3]);

}  // namespace tileserver
