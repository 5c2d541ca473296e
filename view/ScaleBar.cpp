/*
 * Picks a round ground length for the scale bar and works out its pixels. ScaleBarFor takes the
 * scale at the view's middle latitude and returns the empty bar when nothing fits.
 */
#include "view/ScaleBar.h"

#include <cmath>
#include <numbers>

namespace satview {

namespace {

constexpr double kEarthRadius = 6378137;

std::string LengthLabel(double metres) {
  if (metres >= 1000) return std::to_string(static_cast<long long>(std::llround(metres / 1000))) + " km";
  return std::to_string(static_cast<long long>(std::llround(metres))) + " m";
}

}  // namespace

double MetresPerPixel(double LonDegreesPerPixel, double Lat) {
  return LonDegreesPerPixel * std::numbers::pi / 180 * kEarthRadius * std::cos(Lat * std::numbers::pi / 180);
}

TScaleBar ScaleBarFor(const TView& View, double MaxPixels) {
  TScaleBar bar;
  if (View.Width < 1 || MaxPixels <= 0) return bar;
  const double perPixel = (View.Area.East - View.Area.West) / View.Width;
  const double metresPerPixel = MetresPerPixel(perPixel, (View.Area.South + View.Area.North) / 2);
  // Negated so that NaN is refused too.
  if (!(metresPerPixel > 0)) return bar;
  const double most = metresPerPixel * MaxPixels;
  if (most < 1) return bar;
  // The largest 1, 2 or 5 x 10^n at or below the most that fits.
  double power = std::pow(10.0, std::floor(std::log10(most)));
  double length = power;
  // With most at 730, power is 100: 200 and 500 fit, 1000 does not, so 500 stays. The 10 covers a
  // logarithm rounded to just below a whole number.
  for (double step : {2.0, 5.0, 10.0})
    if (power * step <= most) length = power * step;
  bar.Metres = length;
  bar.Pixels = length / metresPerPixel;
  bar.Label = LengthLabel(length);
  return bar;
}

}  // namespace satview
