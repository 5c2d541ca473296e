#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "tiles/TileGeometry.h"
#include "view/ViewNavigator.h"

namespace satview {

// What the map's go-to box takes: "lat,lon", "lat,lon,zoom" or "W,S,E,N"
// (the view's own text, as Ctrl+C copies it). Numbers in C notation, blanks
// around them allowed.

// A point to centre on, at the zoom given or the map's present scale.
struct TGoToPoint {
  TLonLat Point;
  std::optional<int> Zoom;  // 0..20, as map users count it
};

using TGoTo = std::variant<TGoToPoint, TGeoRect>;

// Why a go-to text was refused; what() is one line for the user.
class EGoToText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest text the box takes.
inline constexpr size_t kGoToTextMax = 200;

// Raises EGoToText for anything else: other counts of numbers, latitudes past
// ±90, longitudes past ±180, a zoom that is not a whole number 0..20, an area
// without width or height.
TGoTo ParseGoToText(std::string_view Text);

}  // namespace satview
