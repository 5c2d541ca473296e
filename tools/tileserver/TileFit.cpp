/*
 * Decides whether a stored tile can be served as it is, and otherwise makes pixels of the wanted
 * size. FitStoredTile checks the size in the header, decodes, and passes tiles of another size to
 * ResampleSquare. That averages by area, with integer weights that AxisSpans works out for each
 * axis separately.
 */
#include "tools/tileserver/TileFit.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/tileserver/RgbJpeg.h"
#include "tools/tileserver/RgbPng.h"

namespace tileserver {

namespace {

const char* FormatName(TTileFormat format) { return format == TTileFormat::Png ? "PNG" : "JPEG"; }

std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// For each output cell along an axis of n source pixels, the source pixels it
// covers and the weight of each, in units of 1 / n of a source pixel so that
// every weight is an exact integer.
struct TAxisSpan {
  int First = 0;
  std::vector<int64_t> Weights;
};

// Scales the axis by side so that cell borders are integers. With n = 3 and side = 2, cell 0
// covers [0, 3) and gets weights 2 and 1 from pixel 0; cell 1 covers [3, 6) and gets 1 and 2 from
// pixel 1. The weights of a cell add up to n. side must be positive.
std::vector<TAxisSpan> AxisSpans(int n, int side) {
  std::vector<TAxisSpan> spans(static_cast<size_t>(side));
  for (int o = 0; o < side; ++o) {
    // The cell covers [o * n, (o + 1) * n) in units of 1 / side source pixels.
    const int64_t lo = int64_t{o} * n;
    const int64_t hi = lo + n;
    TAxisSpan& span = spans[static_cast<size_t>(o)];
    span.First = static_cast<int>(lo / side);
    for (int64_t s = span.First; s * side < hi; ++s) {
      const int64_t from = std::max(lo, s * side);
      const int64_t to = std::min(hi, (s + 1) * side);
      span.Weights.push_back(to - from);
    }
  }
  return spans;
}

}  // namespace

TRgbImage ResampleSquare(const TRgbImage& image, int side) {
  const std::vector<TAxisSpan> across = AxisSpans(image.Width, side);
  const std::vector<TAxisSpan> down = AxisSpans(image.Height, side);
  // The weights of one output pixel add up to width times height, so this is the divisor of the
  // average. The sums need 64 bits: 255 times 4096 times 4096 is already about 4.3 billion.
  const int64_t total = int64_t{image.Width} * image.Height;
  TRgbImage out(side, side);
  for (int y = 0; y < side; ++y) {
    const TAxisSpan& rows = down[static_cast<size_t>(y)];
    for (int x = 0; x < side; ++x) {
      const TAxisSpan& columns = across[static_cast<size_t>(x)];
      int64_t sum[3] = {0, 0, 0};
      for (size_t j = 0; j < rows.Weights.size(); ++j) {
        for (size_t i = 0; i < columns.Weights.size(); ++i) {
          const int64_t weight = rows.Weights[j] * columns.Weights[i];
          const uint8_t* p = image.At(columns.First + static_cast<int>(i), rows.First + static_cast<int>(j));
          for (int k = 0; k < 3; ++k) sum[k] += weight * p[k];
        }
      }
      uint8_t* q = out.At(x, y);
      // Adding half the divisor rounds to the nearest value instead of down.
      for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>((sum[k] + total / 2) / total);
    }
  }
  return out;
}

TFittedTile FitStoredTile(const std::string& encoded, TTileFormat format, int side) {
  TFittedTile fitted;
  try {
    const auto [width, height] = format == TTileFormat::Png ? PngSize(encoded) : JpegSize(encoded);
    fitted.StoredWidth = width;
    fitted.StoredHeight = height;
    // The size is noted before this test, so a refused tile still reports what its header
    // declared.
    if (width <= 0 || height <= 0 || width > kMaxStoredTileSide || height > kMaxStoredTileSide) {
      fitted.Refusal = std::string("the stored ") + FormatName(format) + " is " + SizeText(width, height) +
                       " pixels, more than " + std::to_string(kMaxStoredTileSide) + " a side";
      return fitted;
    }
    TRgbImage pixels = format == TTileFormat::Png ? DecodePngOnWhite(encoded) : DecodeJpegToRgb(encoded);
    // The limit was checked against the header, so pixels that come out at another size are
    // refused.
    if (pixels.Width != width || pixels.Height != height) {
      fitted.Refusal =
          std::string("the stored ") + FormatName(format) + " decodes to another size than its header's";
      return fitted;
    }
    // StoredFits must be set before the next line, which moves the pixels on when it holds and
    // resamples them when not.
    fitted.StoredFits = width == side && height == side;
    fitted.Pixels = fitted.StoredFits ? std::move(pixels) : ResampleSquare(pixels, side);
  } catch (const EImageError& e) {
    fitted.Refusal =
        std::string("the stored tile is not a readable ") + FormatName(format) + " (" + e.what() + ")";
  }
  return fitted;
}

}  // namespace tileserver
