#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tiles/TileGeometry.h"
#include "tiles/TileId.h"

namespace satview {

class TSqliteStatement;

// The "bounds" row of an MBTiles file: west, south, east, north in degrees.
// nullopt for text that is no such rectangle, and for the whole-world value
// that files written before the bounds were kept hold whatever their tiles.
std::optional<TGeoRect> ParseMBTilesBounds(std::string_view text);

// The shortest text that reads back as the same doubles, so that the bounds
// are exactly the tiles' edges and no reader cuts a pixel off.
std::string MBTilesBoundsText(const TGeoRect& bounds);

TGeoRect UnionOf(const TGeoRect& a, const TGeoRect& b);
bool Covers(const TGeoRect& outer, const TGeoRect& inner);

// The area of the tiles `ranges` lists, one row per zoom: zoom_level and the
// least and greatest tile_column and tile_row (rows counted from the south).
// Rows outside the pyramid are skipped; nullopt when none is left.
std::optional<TGeoRect> BoundsOfTileRanges(TSqliteStatement& ranges);

// The statement BoundsOfTileRanges reads: one pass over the tiles' index.
inline constexpr const char* kTileRangesSql =
    "SELECT zoom_level, min(tile_column), max(tile_column), min(tile_row), max(tile_row) FROM tiles"
    " GROUP BY zoom_level";

}  // namespace satview
