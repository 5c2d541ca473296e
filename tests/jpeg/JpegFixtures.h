#pragma once

#include <cstdint>
#include <string>
#include <vector>

// JPEG files made at test time with libjpeg's encoder, from a fixed pattern.
namespace jpegfixtures {

enum class TKind { Colour, Grey, Cmyk, Ycck };

struct TFixtureParams {
  TKind Kind = TKind::Colour;
  int Width = 256;
  int Height = 256;
  bool Progressive = false;
  int Quality = 75;
};

// The encoded file; empty if the encoder failed.
std::vector<uint8_t> Encode(const TFixtureParams& params);

// The same file with the last scan repeated `extra` more times before the
// end-of-image marker.
std::vector<uint8_t> RepeatLastScan(const std::vector<uint8_t>& jpeg, int extra);

// Overwrites the width and height in the frame header.
void SetFrameSize(std::vector<uint8_t>& jpeg, int width, int height);

}  // namespace jpegfixtures
