#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace satview::test {

// A baseline colour JPEG of width x height whose pixel (i, j) has the colour
// pixel(i, j) (0xRRGGBB), encoded without chroma subsampling so that, at
// quality 100, colours come back within a few units. Raises std::runtime_error
// with libjpeg's message when the library refuses (an empty picture, say).
std::string EncodeTestJpeg(int width, int height, const std::function<uint32_t(int, int)>& pixel,
                           int quality = 100);

}  // namespace satview::test
