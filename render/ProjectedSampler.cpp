/*
 * Turns rows of a picture evenly spaced in longitude and latitude into colours read from Mercator
 * tiles. The grid maps an output column or row to a fractional global tile pixel, the two span
 * functions tell a caller which tile columns and rows its window must hold, and SampleRow reads
 * that window. Spans and sampler each work out their taps from the same floor, reach and clamp; if
 * one changes without the other, the window lookup throws.
 */
#include "render/ProjectedSampler.h"

#include <algorithm>
#include <cmath>

#include "base/Errors.h"
#include "tiles/TileGeometry.h"

namespace satview {

namespace {

constexpr long double kPi = 3.14159265358979323846264338327950288L;
// Where no tile arrived: white, as the picture shows it, and no coverage.
constexpr uint32_t kUncovered = 0x00FFFFFFu;
constexpr uint32_t kOpaque = 0xFF000000u;

// Keys' cubic convolution with a = -0.5, the usual "cubic" of image warpers.
double CubicWeight(double t) {
  // The weights of four taps one pixel apart sum to 1. Halfway between pixels they are -0.0625,
  // 0.5625, 0.5625 and -0.0625, so a blend can overshoot the range of its inputs.
  constexpr double a = -0.5;
  t = std::fabs(t);
  if (t <= 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
  if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
  return 0;
}

// Past the edge the nearest edge pixel repeats: in a world of 256 pixels, -1 becomes 0 and 256
// becomes 255. Columns do not wrap round at 180 degrees.
int64_t ClampPixel(int64_t p, int64_t world) { return std::clamp<int64_t>(p, 0, world - 1); }

// The tile pixel at global (X, Y), already clamped to the world.
uint32_t TilePixel(const TTileWindow& window, int64_t X, int64_t Y) {
  const int64_t size = window.TileSize;
  const uint32_t* tile = window.At(static_cast<int32_t>(X / size), static_cast<int32_t>(Y / size));
  if (!tile) return kUncovered;
  return tile[(Y % size) * size + X % size];
}

// The clamp is needed for cubic overshoot: taps 0, 255, 255, 0 at the halfway point give 286.875,
// which would wrap to 31 in a byte instead of staying 255.
uint8_t Channel(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::optional<TResampling> ResamplingNamed(std::string_view Name) {
  if (Name == "nearest") return TResampling::Nearest;
  if (Name == "bilinear") return TResampling::Bilinear;
  if (Name == "cubic") return TResampling::Cubic;
  return std::nullopt;
}

int32_t KernelReach(TResampling Resampling) {
  switch (Resampling) {
    case TResampling::Nearest:
      return 0;
    case TResampling::Bilinear:
      return 1;
    case TResampling::Cubic:
      return 2;
  }
  return 0;
}

TProjectedGrid::TProjectedGrid(const TGeoReference& Geo, int32_t Level, int32_t TileSize)
    : geo_(Geo), level_(Level), tile_size_(TileSize), world_(int64_t{TileSize} << DepthOfLevel(Level)) {
  if (Level < 0 || Level > kMaxLevel) throw Exception("Level " + std::to_string(Level) + " is outside 0..20");
}

// The centres are the georeference's own sums, in extended precision so that
// they are as near as a double can be to what a reader of the file computes.
long double TProjectedGrid::CentreLon(int32_t Column) const {
  return static_cast<long double>(geo_.West) + (Column + 0.5L) * static_cast<long double>(geo_.PixelWidth);
}

long double TProjectedGrid::CentreLat(int32_t Row) const {
  // PixelHeight is added, so it must be negative for rows to run south.
  return static_cast<long double>(geo_.North) + (Row + 0.5L) * static_cast<long double>(geo_.PixelHeight);
}

// The exact spherical Mercator, not the pyramid's rounded level constants:
// those are stored doubles, and the pixel grid of the world is exactly
// TileSize << depth pixels from -180 to 180 degrees.
long double TProjectedGrid::GlobalX(int32_t Column) const { return (CentreLon(Column) + 180) / 360 * world_; }

// Latitude 0 lands on half the world's pixels, and y grows southwards. The poles return early
// because atanh has no finite value there; latitudes between the Mercator square's edge and a pole
// give finite values below 0 or past the world.
long double TProjectedGrid::GlobalY(int32_t Row) const {
  const long double lat = CentreLat(Row);
  if (lat >= 90) return -INFINITY;
  if (lat <= -90) return INFINITY;
  const long double s = std::sin(lat * kPi / 180);
  return world_ * (0.5L - std::atanh(s) / (2 * kPi));
}

namespace {

// The first and last tile pixel a kernel reads around coordinate g, unclamped.
void KernelPixels(long double g, TResampling resampling, int64_t& first, int64_t& last) {
  if (resampling == TResampling::Nearest) {
    first = last = static_cast<int64_t>(std::floor(g));
    return;
  }
  // Pixel centres lie at n + 0.5, hence the half-pixel shift. For g = 10.3 the base is 9: bilinear
  // reads 9 and 10, cubic 8 to 11, while nearest takes 10.
  const int64_t base = static_cast<int64_t>(std::floor(g - 0.5L));
  const int32_t reach = KernelReach(resampling);
  first = base - (reach - 1);
  last = base + reach;
}

// Half-open, so a point exactly on the south or east edge is outside. Callers test this before
// flooring a row coordinate, as converting an infinity to an integer is undefined.
bool Inside(long double g, int64_t world) { return g >= 0 && g < world; }

}  // namespace

TTileSpan TileRowsOfRow(const TProjectedGrid& Grid, int32_t Row, TResampling Resampling) {
  const long double gy = Grid.GlobalY(Row);
  if (!Inside(gy, Grid.WorldPixels())) return {};
  int64_t first = 0;
  int64_t last = 0;
  KernelPixels(gy, Resampling, first, last);
  // Clamping comes before the division, so a tap at -1 counts as tile 0. With 256-pixel tiles, a
  // cubic kernel at 256.2 reads pixels 254 to 257 and needs tile rows 0 and 1.
  return {static_cast<int32_t>(ClampPixel(first, Grid.WorldPixels()) / Grid.TileSize()),
          static_cast<int32_t>(ClampPixel(last, Grid.WorldPixels()) / Grid.TileSize())};
}

TTileSpan TileColumnsOfPicture(const TProjectedGrid& Grid, int32_t Width, TResampling Resampling) {
  if (Width < 1) return {};
  // Longitude grows with the column, so the first and last columns bound all.
  int64_t first = 0;
  int64_t last = 0;
  int64_t unused = 0;
  KernelPixels(Grid.GlobalX(0), Resampling, first, unused);
  KernelPixels(Grid.GlobalX(Width - 1), Resampling, unused, last);
  return {static_cast<int32_t>(ClampPixel(first, Grid.WorldPixels()) / Grid.TileSize()),
          static_cast<int32_t>(ClampPixel(last, Grid.WorldPixels()) / Grid.TileSize())};
}

const uint32_t* TTileWindow::At(int32_t X, int32_t Y) const {
  // Throws rather than returning null, because null already means that the tile did not arrive.
  if (X < Columns.First || X > Columns.Last || Y < Rows.First || Y > Rows.Last)
    throw Exception("tile " + std::to_string(X) + "," + std::to_string(Y) + " is outside the sampled window");
  const size_t across = static_cast<size_t>(Columns.Last - Columns.First + 1);
  return Tiles[static_cast<size_t>(Y - Rows.First) * across + static_cast<size_t>(X - Columns.First)];
}

void SampleRow(uint32_t* Out, int32_t Width, int32_t Row, const TProjectedGrid& Grid, TResampling Resampling,
               const TTileWindow& Window, uint8_t* Coverage) {
  const int64_t world = Grid.WorldPixels();
  const long double gy = Grid.GlobalY(Row);
  if (!Inside(gy, world)) return;

  if (Resampling == TResampling::Nearest) {
    // The row passed the Inside test, so py needs no clamp; columns have had no such test.
    const int64_t py = static_cast<int64_t>(std::floor(gy));
    for (int32_t i = 0; i < Width; ++i) {
      const int64_t px = ClampPixel(static_cast<int64_t>(std::floor(Grid.GlobalX(i))), world);
      const uint32_t p = TilePixel(Window, px, py);
      Out[i] = kOpaque | p;
      if (Coverage) Coverage[i] = static_cast<uint8_t>(p >> 24);
    }
    return;
  }

  const int32_t reach = KernelReach(Resampling);
  const int32_t taps = 2 * reach;
  const long double vy = gy - 0.5L;
  const int64_t baseY = static_cast<int64_t>(std::floor(vy));
  const double fy = static_cast<double>(vy - baseY);
  double wy[4];
  int64_t ys[4];
  // Row positions and weights depend only on Row, so they are worked out once for the whole line.
  // At gy = 10.3, fy is 0.8 and bilinear weighs pixel 9 by 0.2 and pixel 10 by 0.8.
  for (int32_t k = 0; k < taps; ++k) {
    const int32_t offset = k - (reach - 1);
    ys[k] = ClampPixel(baseY + offset, world);
    wy[k] = Resampling == TResampling::Bilinear ? (offset == 0 ? 1 - fy : fy) : CubicWeight(offset - fy);
  }
  for (int32_t i = 0; i < Width; ++i) {
    const long double vx = Grid.GlobalX(i) - 0.5L;
    const int64_t baseX = static_cast<int64_t>(std::floor(vx));
    const double fx = static_cast<double>(vx - baseX);
    double sum[4] = {0, 0, 0, 0};
    for (int32_t kx = 0; kx < taps; ++kx) {
      const int32_t offset = kx - (reach - 1);
      const int64_t px = ClampPixel(baseX + offset, world);
      const double wx =
          Resampling == TResampling::Bilinear ? (offset == 0 ? 1 - fx : fx) : CubicWeight(offset - fx);
      for (int32_t ky = 0; ky < taps; ++ky) {
        const uint32_t p = TilePixel(Window, px, ys[ky]);
        const double w = wx * wy[ky];
        // Colours are not multiplied by the tap's alpha: RGB is already the shown colour, and
        // alpha is summed apart as coverage.
        sum[0] += w * (p >> 16 & 0xFF);
        sum[1] += w * (p >> 8 & 0xFF);
        sum[2] += w * (p & 0xFF);
        sum[3] += w * (p >> 24);
      }
    }
    Out[i] = kOpaque | uint32_t{Channel(sum[0])} << 16 | uint32_t{Channel(sum[1])} << 8 | Channel(sum[2]);
    if (Coverage) Coverage[i] = Channel(sum[3]);
  }
}

}  // namespace satview
