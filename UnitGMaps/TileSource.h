#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tiles/TileId.h"

namespace satview {

class TJPEGImage;
class TTileImage;

// Where the painter's tiles come from. A source loads the tile into Image and
// returns true, or returns false when there is no tile, leaving Image as it
// was. An error while loading (a body that is not a JPEG image) is raised, and
// ends the fill.
using TTileSource = std::function<bool(TJPEGImage& Image, const TTileId& Tile)>;

// The same for a source whose tiles may be PNG as well as JPEG (a service
// reached through a URL template).
using TTileImageSource = std::function<bool(TTileImage& Image, const TTileId& Tile)>;

// Why one tile is missing.
struct TTileFailure {
  // One line without credentials: "proxy 127.0.0.1:3128 answered 407 Proxy
  // Authentication Required (check ProxyUsername and ProxyPassword)".
  std::string Reason;
  int Status = -1;  // the HTTP status that was answered; -1 when none arrived
};

// Told once for every tile a source could not deliver.
using TTileFailureObserver = std::function<void(const TTileId& Tile, const TTileFailure& Failure)>;

// Told every tile a fill will ask its source for, in the order it will ask,
// before the first request; a source that fetches ahead or keeps tiles between
// fills plugs in here.
using TTilePrepare = std::function<void(const std::vector<TTileId>& Tiles)>;

// Blocks for the given number of milliseconds.
using TPause = std::function<void(unsigned Milliseconds)>;

}  // namespace satview
