#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tiles/TileId.h"

namespace satview {

class TJPEGImage;
class TTileStack;
struct TSettings;

// "http://" + TileServerHost + "/kh?n=404&v=9&t=" + key, with the run's tile
// server host (raises ESettingsError when it is not set).
std::string BuildTileUrl(int32_t Depth, int32_t X, int32_t Y);

// The URL DownloadTile asks for, as a function of the tile: Settings.TileUrl
// expanded when it is set (the template parsed once), else BuildTileUrl's
// form with Settings.TileServerHost. For a local source, the tile file's path,
// or the MBTiles file's path with the tile's zoom, column and row (from the
// south). A missing host or a bad template is raised (ESettingsError, ...)
// for every tile, as a fault of the configuration. Never holds credentials:
// neither setting may.
std::function<std::string(const TTileId&)> TileUrlForm(const TSettings& Settings);

// Fetches tile (X, Y) at Level through the run's stack and loads it into
// Image. True when the server answered 200 and the body was loaded; false when
// no tile is available (Image is then unchanged).
bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level);

// The same through the stack given. Every body is loaded as JPEG (a PNG body
// is EJPEG 53); a caller that takes PNG too fetches from the stack's source
// and decodes with TTileDecoder.
bool DownloadTile(TJPEGImage& Image, const TTileId& Tile, TTileStack& Stack);

// The largest tile body taken. A tile is 256 x 256 (a few tens of kB); the
// largest a template's service may send is 2048 x 2048, which as a JPEG of any
// quality stays well below this, and as a PNG of a photograph comes close.
// Anything larger is a missing tile ("answer too large"), so that a peer
// sending without end costs bounded memory.
inline constexpr uint64_t kTileMaxBodySize = 16ull << 20;

// The bodies all connections of one fill may hold while they arrive: each
// connection's limit is this shared out, never more than kTileMaxBodySize
// (16 MiB up to 8 connections, 8 MiB with 16).
inline constexpr uint64_t kFillBodyBudget = 128ull << 20;

// The body limit of each of connections requests at once.
uint64_t TileBodyLimit(int connections);

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::BuildTileUrl;
using satview::DownloadTile;
