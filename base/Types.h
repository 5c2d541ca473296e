#pragma once

#include <cstdint>

namespace satview {

// Integer point and rectangle of the windowing platform. A TRect's right and
// bottom edges are exclusive when it bounds pixels; a tile range uses the same
// type with all four edges inclusive.
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::TPoint;
using satview::TRect;
