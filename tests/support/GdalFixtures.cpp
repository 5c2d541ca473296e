#include "tests/support/GdalFixtures.h"

#include <cstdio>
#include <stdexcept>

#include "tests/support/RunProgram.h"

namespace satview::test {

namespace {

// The world picture of Debian's xplanet-images, which the tile server draws from by default.
constexpr const char* kWorldPicture = "/usr/share/xplanet/images/earth.jpg";

}  // namespace

void RunTool(const std::vector<std::string>& argv, const std::filesystem::path& scratch) {
  const ProgramResult r = RunProgram(argv, {{"PATH", "/usr/bin:/bin"}}, scratch);
  if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

std::string ExactNumber(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

void CutEuropeFromTheWorldPicture(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  const int left = 967, top = 171, width = 228, height = 142;
  const auto lon = [](int px) { return px / 2048.0 * 360 - 180; };
  const auto lat = [](int py) { return 90 - py / 1024.0 * 180; };
  RunTool({"/usr/bin/gdal_translate", "-q", "-srcwin", std::to_string(left), std::to_string(top),
           std::to_string(width), std::to_string(height), "-a_srs", "EPSG:4326", "-a_ullr",
           ExactNumber(lon(left)), ExactNumber(lat(top)), ExactNumber(lon(left + width)),
           ExactNumber(lat(top + height)), kWorldPicture, file.string()},
          scratch);
}

}  // namespace satview::test
