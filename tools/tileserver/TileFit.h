#pragma once

#include <string>

#include "tools/tileserver/RgbImage.h"
#include "tools/tileserver/ServedSource.h"

namespace tileserver {

// The side of every tile a route promises, unless the server is told that
// its stored tiles are of another size (--tile-size).
inline constexpr int kTileSide = 256;
// A stored tile larger than this on either side is refused before its pixels
// are decoded; up to it, a tile of another size is resampled to kTileSide.
inline constexpr int kMaxStoredTileSide = 4096;

// What a stored tile turned out to be. Pixels always holds the decoded tile,
// kTileSide a side, unless Refusal says why it cannot be served.
struct TFittedTile {
  TRgbImage Pixels;
  // The stored bytes may go out unchanged: they decode to the tile size.
  bool StoredFits = false;
  int StoredWidth = 0;
  int StoredHeight = 0;
  std::string Refusal;  // empty: usable
};

// Reads a stored tile's header and, when its size is within
// kMaxStoredTileSide, decodes it and resamples it to side x side (kTileSide
// unless told otherwise). Nothing of a larger or unreadable tile is decoded.
TFittedTile FitStoredTile(const std::string& encoded, TTileFormat format, int side = kTileSide);

// The picture resampled to side x side, each output pixel the average of the
// source pixels it covers (by area, so no source pixel is skipped).
TRgbImage ResampleSquare(const TRgbImage& image, int side);

}  // namespace tileserver
