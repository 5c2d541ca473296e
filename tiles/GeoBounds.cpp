/*
 * Turns bounds text into a rectangle by cutting it at commas, converting each field, then checking
 * range and order; the first failed check sets the message and stops.
 */
#include "tiles/GeoBounds.h"

#include <charconv>
#include <cmath>

namespace satview {

namespace {

constexpr size_t kMaxBoundsText = 200;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool Number(std::string_view text, double& value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  // from_chars also accepts inf and nan, hence isfinite; ptr == end refuses trailing text, as in
  // "12x".
  return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(value);
}

}  // namespace

bool ParseGeoBounds(std::string_view Text, TGeoRect& Bounds, std::string& Why) {
  if (Text.size() > kMaxBoundsText) {
    Why = "bounds are longer than " + std::to_string(kMaxBoundsText) + " characters";
    return false;
  }
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const size_t comma = Text.find(',');
    // The first three fields need a comma after them and the fourth must have none: "1,2,3" fails
    // at i = 2, "1,2,3,4,5" at i = 3.
    if ((i < 3) != (comma != std::string_view::npos) || !Number(Text.substr(0, comma), v[i])) {
      Why = "bounds must be four numbers WEST,SOUTH,EAST,NORTH in degrees";
      return false;
    }
    Text.remove_prefix(comma == std::string_view::npos ? Text.size() : comma + 1);
  }
  if (!(-180 <= v[0] && v[0] < v[2] && v[2] <= 180)) {
    Why = "bounds need -180 <= WEST < EAST <= 180";
    return false;
  }
  if (!(-90 <= v[1] && v[1] < v[3] && v[3] <= 90)) {
    Why = "bounds need -90 <= SOUTH < NORTH <= 90";
    return false;
  }
  // Assigned only after all checks pass, so a failed parse leaves Bounds unchanged.
  Bounds = TGeoRect{v[0], v[1], v[2], v[3]};
  return true;
}

}  // namespace satview
