#pragma once

#include <functional>
#include <vector>

#include "UnitGMaps/TileId.h"

class TJPEGImage;

// Where the painter's tiles come from. A source loads the tile into Image and
// returns true, or returns false when there is no tile, leaving Image as it
// was. An error while loading (a body that is not a JPEG image) is raised, and
// ends the fill.
using TTileSource = std::function<bool(TJPEGImage& Image, const TTileId& Tile)>;

// Told every tile a fill will ask its source for, in the order it will ask,
// before the first request; a source that fetches ahead or keeps tiles between
// fills plugs in here.
using TTilePrepare = std::function<void(const std::vector<TTileId>& Tiles)>;

// Blocks for the given number of milliseconds.
using TPause = std::function<void(unsigned Milliseconds)>;
