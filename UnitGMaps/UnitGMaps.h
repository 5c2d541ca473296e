#pragma once

// Tile geometry, the tile service client with its settings, and area rendering.
#include "UnitGMaps/AreaFill.h"
#include "tiles/Numeric.h"
#include "UnitGMaps/Presets.h"
#include "UnitGMaps/Settings.h"
#include "tiles/TileAddress.h"
#include "UnitGMaps/TileDownload.h"
#include "tiles/TileGeometry.h"
#include "UnitGMaps/TilePainter.h"
#include "UnitGMaps/ViewNavigator.h"

namespace satview {


}  // namespace satview
