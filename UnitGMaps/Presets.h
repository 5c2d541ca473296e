#pragma once

#include <array>

#include "tiles/TileGeometry.h"

namespace satview {

// The three areas of the main window's buttons, in button order.
struct TPreset {
  const char* Caption;
  TGeoRect Area;
};

extern const std::array<TPreset, 3> kPresets;

}  // namespace satview
