#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "platform/Graphics.h"
#include "render/TilePainter.h"

namespace satview::test {

// A colour for every pixel, different from each neighbour's in every
// channel direction: x moves green, y moves blue, both move red.
inline uint32_t PatternPixel(int x, int y) {
  const uint32_t r = static_cast<uint32_t>(x * 37 + y * 101) & 0xFF;
  const uint32_t g = static_cast<uint32_t>(x * 3 + 50) & 0xFF;
  const uint32_t b = static_cast<uint32_t>(y * 5 + 100) & 0xFF;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

inline void FillPattern(TBitmap& bitmap, int width, int height, int firstRow = 0) {
  bitmap.SetWidth(width);
  bitmap.SetHeight(height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bitmap.SetPixel(x, y, PatternPixel(x, firstRow + y));
  }
}

// The names in a folder, to show that nothing else was left there.
inline std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A picture size with the mapping the painter uses for it.
struct TMappedPicture {
  const char* Name;
  TGeoRect Area;
  int Width;
  int Height;
  TPictureMapping Mapping() const { return PictureMapping(Area, Width, Height); }
};

// The three presets at the sizes a fill of the 521 x 473 paint box gives
// them, and pictures at the edges: one pixel at the antimeridian and the
// southern limit, an area across longitude 0 and latitude 0, the whole world.
inline constexpr TMappedPicture kMappedPictures[] = {
    {"Afrique occidentale", {-20.0, -15.0, 20.0, 30.0}, 315, 473},
    {"Tour Eiffel", {2.29325, 48.8575, 2.29575, 48.8589}, 521, 389},
    {"Maxi Zoom Tour Eiffel", {2.29425, 48.8578, 2.29475, 48.8582}, 443, 473},
    {"one pixel", {179.99, -85.05, 180.0, -85.04}, 1, 1},
    {"across 0 and 0", {-0.37, -0.21, 0.52, 0.13}, 89, 34},
    {"whole world", {-180.0, -85.0511287798066, 180.0, 85.0511287798066}, 640, 302},
};

}  // namespace satview::test
