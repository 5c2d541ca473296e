#pragma once

#include <cstdint>
#include <string>

#include "fetch/BodyLimits.h"
#include "tiles/TileId.h"

namespace satview {

class TJPEGImage;
class TTileStack;

// "http://" + TileServerHost + "/kh?n=404&v=9&t=" + key, with the run's tile
// server host (raises ESettingsError when it is not set).
std::string BuildTileUrl(int32_t Depth, int32_t X, int32_t Y);

// Fetches tile (X, Y) at Level through the run's stack and loads it into
// Image. True when the server answered 200 and the body was loaded; false when
// no tile is available (Image is then unchanged).
bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level);

// The same through the stack given. Every body is loaded as JPEG (a PNG body
// is EJPEG 53); a caller that takes PNG too fetches from the stack's source
// and decodes with TTileDecoder.
bool DownloadTile(TJPEGImage& Image, const TTileId& Tile, TTileStack& Stack);

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::BuildTileUrl;
using satview::DownloadTile;
