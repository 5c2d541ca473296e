#pragma once

#include <cstdint>

#include "base/Types.h"

namespace satview {

// The pyramid's two ways of counting detail: a level (20 = the whole world in
// one tile, 0 = the most detailed) and a depth or zoom (0 = the whole world),
// which is what quadtree keys and {z}/{x}/{y} services count.
inline constexpr int32_t kMaxLevel = 20;
inline constexpr int32_t kMaxDepth = 20;

constexpr int32_t DepthOfLevel(int32_t Level) { return kMaxLevel - Level; }
constexpr int32_t LevelOfDepth(int32_t Depth) { return kMaxLevel - Depth; }

// One tile of the pyramid: its level and its column and row, counted from the
// world's west and north edges.
struct TTileId {
  int32_t Level = kMaxLevel;
  int32_t X = 0;
  int32_t Y = 0;

  static constexpr TTileId AtDepth(int32_t Depth, int32_t X, int32_t Y) {
    return {LevelOfDepth(Depth), X, Y};
  }
  constexpr int32_t Depth() const { return DepthOfLevel(Level); }
  // Inside the pyramid: level 0..20 and both indices within the level.
  constexpr bool Valid() const {
    if (Level < 0 || Level > kMaxLevel) return false;
    const int64_t n = int64_t{1} << Depth();
    return X >= 0 && Y >= 0 && X < n && Y < n;
  }
  friend constexpr bool operator==(const TTileId&, const TTileId&) = default;
};

// A range of tiles with all four edges inclusive, unlike a pixel TRect whose
// right and bottom edges are exclusive. Empty when Right < Left or Bottom < Top.
struct TTileRange {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = -1;
  int32_t Bottom = -1;

  static constexpr TTileRange FromRect(const TRect& r) { return {r.Left, r.Top, r.Right, r.Bottom}; }
  constexpr TRect ToRect() const { return {Left, Top, Right, Bottom}; }
  constexpr int64_t Columns() const { return Right >= Left ? int64_t{Right} - Left + 1 : 0; }
  constexpr int64_t Rows() const { return Bottom >= Top ? int64_t{Bottom} - Top + 1 : 0; }
  constexpr int64_t Count() const { return Columns() * Rows(); }
  constexpr bool Contains(int32_t X, int32_t Y) const {
    return X >= Left && X <= Right && Y >= Top && Y <= Bottom;
  }
  friend constexpr bool operator==(const TTileRange&, const TTileRange&) = default;
};

// The part of Range inside the world at Depth: indices 0..2^depth - 1. A
// corner on longitude 180 or south of the Mercator square falls one tile
// past the last, and a negative one west or north of the world; neither tile
// exists.
constexpr TTileRange InsideWorld(const TTileRange& Range, int32_t Depth) {
  const int64_t last = (int64_t{1} << Depth) - 1;
  TTileRange r = Range;
  if (r.Left < 0) r.Left = 0;
  if (r.Top < 0) r.Top = 0;
  if (r.Right > last) r.Right = static_cast<int32_t>(last);
  if (r.Bottom > last) r.Bottom = static_cast<int32_t>(last);
  return r;
}

}  // namespace satview
