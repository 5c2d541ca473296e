#pragma once

// Tile geometry, the tile service client with its settings, and area rendering.
#include "UnitGMaps/Presets.h"
#include "UnitGMaps/TileDownload.h"
#include "render/AreaFill.h"
#include "render/TilePainter.h"
#include "settings/Settings.h"
#include "tiles/Numeric.h"
#include "tiles/TileAddress.h"
#include "tiles/TileGeometry.h"
#include "view/ViewNavigator.h"
