#include "tiles/Numeric.h"

#include <cmath>

#include "base/Errors.h"

namespace satview {

namespace {

// Range check before the conversion: casting a NaN or an out-of-range real to
// int32_t is undefined behaviour, so the check has to come first. The bounds
// are exact in long double, and the comparisons are false for a NaN.
int32_t ToInt32(long double whole) {
  if (!(whole >= -2147483648.0L && whole <= 2147483647.0L)) throw EInvalidOp();
  return static_cast<int32_t>(whole);
}

}  // namespace

int32_t Floor(long double value) { return ToInt32(std::floor(value)); }

int32_t Ceil(long double value) { return ToInt32(std::ceil(value)); }

// Ties go to the even neighbour whatever the current rounding mode is; the
// difference value - floor(value) is exact for every finite long double.
int32_t Round(long double value) {
  long double whole = std::floor(value);
  const long double frac = value - whole;
  if (frac > 0.5L || (frac == 0.5L && std::fmod(whole, 2.0L) != 0)) whole += 1;
  return ToInt32(whole);
}

}  // namespace satview
