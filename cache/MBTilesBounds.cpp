/*
 * Converts between the area of a set of tiles and the text of an MBTiles bounds row. TTileCache
 * parses the stored row first and, when that gives nullopt, has the area worked out from the tile
 * ranges in the file. It then joins in the new tile and writes the text back if the stored area
 * does not cover the result.
 */
#include "cache/MBTilesBounds.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/Text.h"
#include "cache/Sqlite.h"

namespace satview {

namespace {

constexpr std::string_view kWorldBounds = "-180.0,-85.0511,180.0,85.0511";

}  // namespace

std::optional<TGeoRect> ParseMBTilesBounds(std::string_view text) {
  // Compared as text, so only this exact spelling counts as unknown; "-180,-85.0511,180,85.0511"
  // is parsed as a real rectangle.
  if (text == kWorldBounds) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes all that is left, so "1,2,3,4,5" fails: the number ends at the comma
    // in "4,5".
    const size_t comma = i < 3 ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view part = Trim(text.substr(0, comma));
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v[i]);
    // from_chars also accepts "inf" and "nan", hence the isfinite test.
    if (ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v[i])) return std::nullopt;
    text = i < 3 ? text.substr(comma + 1) : std::string_view();
  }
  if (!(v[0] < v[2] && v[1] < v[3])) return std::nullopt;
  return TGeoRect{v[0], v[1], v[2], v[3]};
}

std::string MBTilesBoundsText(const TGeoRect& r) {
  std::string out;
  for (double v : {r.West, r.South, r.East, r.North}) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    if (!out.empty()) out += ',';
    out.append(buffer, ec == std::errc() ? end : buffer);
  }
  return out;
}

TGeoRect UnionOf(const TGeoRect& a, const TGeoRect& b) {
  return {std::min(a.West, b.West), std::min(a.South, b.South), std::max(a.East, b.East),
          std::max(a.North, b.North)};
}

bool Covers(const TGeoRect& outer, const TGeoRect& inner) {
  return outer.West <= inner.West && outer.South <= inner.South && outer.East >= inner.East &&
         outer.North >= inner.North;
}

std::optional<TGeoRect> BoundsOfTileRanges(TSqliteStatement& ranges) {
  std::optional<TGeoRect> bounds;
  TStatementReset reset(ranges);
  while (ranges.Step()) {
    const int64_t zoom = ranges.Int64(0);
    // Tested before the shift below, which is undefined for a negative zoom.
    if (zoom < 0 || zoom > kMaxDepth) continue;
    const int64_t last = (int64_t{1} << zoom) - 1;
    const int64_t west = ranges.Int64(1);
    const int64_t east = ranges.Int64(2);
    // Rows count from the south: the greatest row is the northernmost tile.
    const int64_t north = last - ranges.Int64(4);
    // At zoom 3, last is 7: rows 5 to 7 from the south become south 2 and north 0.
    const int64_t south = last - ranges.Int64(3);
    // With west <= east and north <= south, these four tests bound all four values.
    if (west < 0 || north < 0 || east > last || south > last) continue;
    const int32_t z = static_cast<int32_t>(zoom);
    const TTileId nw = TTileId::AtDepth(z, static_cast<int32_t>(west), static_cast<int32_t>(north));
    const TTileId se = TTileId::AtDepth(z, static_cast<int32_t>(east), static_cast<int32_t>(south));
    const TGeoRect a = TileToGeoRect(nw.X, nw.Y, nw.Level);
    const TGeoRect b = TileToGeoRect(se.X, se.Y, se.Level);
    const TGeoRect range{a.West, b.South, b.East, a.North};
    bounds = bounds ? UnionOf(*bounds, range) : range;
  }
  return bounds;
}

}  // namespace satview
