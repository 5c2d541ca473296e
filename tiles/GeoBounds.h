#pragma once

#include <string>
#include <string_view>

#include "tiles/TileGeometry.h"

namespace satview {

// "W,S,E,N" in decimal degrees, the form MBTiles metadata and TileJSON use
// for where a source holds tiles: blanks around each number are dropped.
// False with why set (one line, naming no value) when the text is not four
// finite numbers with -180 <= W < E <= 180 and -90 <= S < N <= 90.
bool ParseGeoBounds(std::string_view Text, TGeoRect& Bounds, std::string& Why);

}  // namespace satview
