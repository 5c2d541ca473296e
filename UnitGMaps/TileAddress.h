#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Quadtree key of tile (X, Y) at Depth (0 = the whole world): "t" followed by
// one of q, r, s, t per step. Indices beyond the last tile keep choosing the
// eastern or southern half.
std::string TileKey(int32_t Depth, int32_t X, int32_t Y);

// The inverse of TileKey for well-formed keys of depth 0..20: false for
// anything else.
bool ParseTileKey(std::string_view Key, int32_t& Depth, int32_t& X, int32_t& Y);

// "http://" + TileServerHost + "/kh?n=404&v=9&t=" + key. Reads the settings
// (raises ESettingsError when TileServerHost is not set).
std::string BuildTileUrl(int32_t Depth, int32_t X, int32_t Y);
