#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/TileGeometry.h"

namespace satview {

// A command line's area argument that cannot be used; the text says why.
class EAreaArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "W,S,E,N" in degrees: four finite numbers with West < East and South < North,
// longitudes within -180..180 and latitudes within -90..90.
// Raises EAreaArgumentError otherwise.
TGeoRect ParseAreaText(std::string_view Text);

// "1", "2" or "3": the area of that preset (the window's buttons, in order).
// Raises EAreaArgumentError otherwise.
TGeoRect ParsePresetText(std::string_view Text);

// Takes "--area W,S,E,N" or "--area=W,S,E,N" out of Args, leaving every other
// argument in its order. Nothing when the flag is absent; EAreaArgumentError
// for a bad value, a missing one, or the flag given twice.
std::optional<TGeoRect> TakeAreaFlag(std::vector<std::string>& Args);

}  // namespace satview
