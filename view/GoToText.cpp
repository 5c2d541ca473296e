/*
 * Turns go-to text into a point or an area. Parse cuts the text at commas, reads each field as a
 * number and lets their count choose the form; the first rule broken throws EGoToText. The two
 * entry points differ only in whether a West greater than East is taken as an area across the
 * antimeridian.
 */
#include "view/GoToText.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace satview {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

double Number(std::string_view field) {
  field = Trim(field);
  double value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars also reads "inf" and "nan"; NaN would pass the range checks below, as its
  // comparisons are false.
  if (field.empty() || ec != std::errc() || end != field.data() + field.size() || !std::isfinite(value))
    throw EGoToText("not a number: '" + std::string(field) + "'");
  return value;
}

void CheckLat(double lat) {
  if (lat < -90 || lat > 90) throw EGoToText("a latitude must lie within -90 and 90");
}

void CheckLon(double lon) {
  if (lon < -180 || lon > 180) throw EGoToText("a longitude must lie within -180 and 180");
}

}  // namespace

namespace {

TGoTo Parse(std::string_view Text, bool across) {
  if (Text.size() > kGoToTextMax) throw EGoToText("the text is too long");
  std::vector<std::string_view> fields;
  // An empty field, as in "1,,2" or after a trailing comma, is kept so that Number refuses it.
  for (size_t start = 0;;) {
    const size_t comma = Text.find(',', start);
    fields.push_back(
        Text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  const char* const kForms = "lat,lon or lat,lon,zoom or W,S,E,N";
  if (fields.size() < 2 || fields.size() > 4) throw EGoToText(std::string("expected ") + kForms);
  std::vector<double> n;
  for (std::string_view field : fields) n.push_back(Number(field));

  if (n.size() == 4) {
    TGeoRect area{n[0], n[1], n[2], n[3]};
    CheckLon(area.West);
    CheckLon(area.East);
    CheckLat(area.South);
    CheckLat(area.North);
    if (!(area.West < area.East)) {
      if (!across || area.West == area.East) throw EGoToText("West must be less than East");
      // West 170 and East -170 become 170 to 190. The turn is added after CheckLon, which would
      // refuse 190.
      area.East += 360;
    }
    // Still needed after the turn: West 180 and East -180 become 180 to 180, an area without
    // width.
    if (!(area.West < area.East)) throw EGoToText("West must be less than East");
    if (!(area.South < area.North)) throw EGoToText("South must be less than North");
    return area;
  }
  // The text has latitude first, TLonLat longitude first.
  TGoToPoint point{{n[1], n[0]}, std::nullopt};
  CheckLat(point.Point.Lat);
  CheckLon(point.Point.Lon);
  if (n.size() == 3) {
    // The range is checked before the cast, which is undefined for a double that int cannot hold.
    if (n[2] != std::floor(n[2]) || n[2] < 0 || n[2] > 20)
      throw EGoToText("the zoom must be a whole number 0 to 20");
    point.Zoom = static_cast<int>(n[2]);
  }
  return point;
}

}  // namespace

TGoTo ParseGoToText(std::string_view Text) { return Parse(Text, false); }

TGoTo ParseGoToTextAcross(std::string_view Text) { return Parse(Text, true); }

}  // namespace satview
