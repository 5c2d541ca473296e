#pragma once

#include <cstdint>

namespace satview {

// Conversions from real to a 32-bit integer. Each raises EInvalidOp for a NaN
// or for a result that does not fit a signed 32-bit integer.
int32_t Floor(long double value);  // the integer at or below
int32_t Ceil(long double value);   // the integer at or above
int32_t Round(long double value);  // the nearest integer, halves to the even one

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::Ceil;
using satview::Floor;
using satview::Round;
