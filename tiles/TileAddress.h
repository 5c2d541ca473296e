#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tiles/TileId.h"

namespace satview {

// Quadtree key of tile (X, Y) at Depth (0 = the whole world): "t" followed by
// one of q, r, s, t per step. Indices beyond the last tile keep choosing the
// eastern or southern half.
std::string TileKey(int32_t Depth, int32_t X, int32_t Y);
inline std::string TileKey(const TTileId& Tile) { return TileKey(Tile.Depth(), Tile.X, Tile.Y); }

// The inverse of TileKey for well-formed keys of depth 0..20; nullopt for
// anything else.
std::optional<TTileId> ParseTileKey(std::string_view Key);

// The tile server's path and query up to the key, and the whole path of a key.
inline constexpr std::string_view kTileKeyPathPrefix = "/kh?n=404&v=9&t=";
std::string TileKeyPath(std::string_view Key);

// "http://" + Host + "/kh?n=404&v=9&t=" + key. Host is "host" or "host:port".
std::string TileKeyUrl(std::string_view Host, int32_t Depth, int32_t X, int32_t Y);

}  // namespace satview
