/*
 * Turns command-line text into areas in degrees and reports unusable text as EAreaArgumentError.
 * TakeAreaFlag pulls the flag out of an argument list and hands its value to ParseAreaText, which
 * checks the count of numbers, then the limits, then the order of the edges. ParsePresetText looks
 * up a built-in area instead.
 */
#include "app/AreaArgument.h"

#include <charconv>
#include <cmath>
#include <string>

#include "UnitGMaps/Presets.h"

namespace satview {

namespace {

// The whole text must be one finite number: "12x" stops short of end, and from_chars alone would
// accept "inf" and "nan".
bool ParseDouble(std::string_view text, double& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// The shortest text that reads back as the same number.
std::string Degrees(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, ec == std::errc() ? end : text);
}

}  // namespace

TGeoRect ParsePresetText(std::string_view Text) {
  int n = 0;
  const char* end = Text.data() + Text.size();
  const auto [ptr, ec] = std::from_chars(Text.data(), end, n);
  // The range is checked before n - 1 becomes an index: "1" gives kPresets[0], "0" is refused.
  if (ec != std::errc() || ptr != end || n < 1 || n > static_cast<int>(kPresets.size()))
    throw EAreaArgumentError("--preset needs 1, 2 or 3, got '" + std::string(Text) + "'");
  return kPresets[static_cast<size_t>(n) - 1].Area;
}

TGeoRect ParseAreaText(std::string_view Text) {
  double v[4];
  std::string_view rest = Text;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = rest.find(',');
    const bool last = i == 3;
    // The first three numbers need a comma after them and the fourth must have none: "1,2,3" fails
    // at i = 2, a fifth number at i = 3.
    if (last != (comma == std::string_view::npos) || !ParseDouble(rest.substr(0, comma), v[i]))
      throw EAreaArgumentError("--area needs four finite numbers W,S,E,N, got '" + std::string(Text) + "'");
    if (!last) rest.remove_prefix(comma + 1);
  }
  const TGeoRect area{v[0], v[1], v[2], v[3]};
  // An area past the world's edges has no tiles there, and a file that says
  // it lies at 95 degrees north would claim a place that does not exist.
  for (const double lon : {area.West, area.East})
    if (lon < -180 || lon > 180)
      throw EAreaArgumentError("--area: longitudes go from -180 to 180, got " + Degrees(lon));
  for (const double lat : {area.South, area.North})
    if (lat < -90 || lat > 90)
      throw EAreaArgumentError("--area: latitudes go from -90 to 90, got " + Degrees(lat));
  // Equal edges are refused too, as is an area across the 180th meridian, such as West 170 with
  // East -170.
  if (!(area.West < area.East)) throw EAreaArgumentError("--area: West must be less than East");
  if (!(area.South < area.North)) throw EAreaArgumentError("--area: South must be less than North");
  return area;
}

std::optional<TGeoRect> TakeAreaFlag(std::vector<std::string>& Args) {
  std::optional<TGeoRect> area;
  std::vector<std::string> kept;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    std::string value;
    if (arg == "--area") {
      if (i + 1 == Args.size()) throw EAreaArgumentError("--area needs a value W,S,E,N");
      value = Args[++i];
    } else if (arg.rfind("--area=", 0) == 0) {
      value = arg.substr(7);
    } else {
      kept.push_back(arg);
      continue;
    }
    if (area) throw EAreaArgumentError("--area given twice");
    area = ParseAreaText(value);
  }
  // Args is replaced only after the last argument is read, so a throw above leaves the caller's
  // list unchanged.
  Args = std::move(kept);
  return area;
}

}  // namespace satview
