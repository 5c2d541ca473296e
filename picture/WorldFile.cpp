/*
 * Derives the names and contents of the two text files that place a picture on the earth. It only
 * returns strings; TPngWriter writes them to disk.
 */
#include "picture/WorldFile.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace satview {

namespace {

// The longest finite result, such as -1.7976931348623157e+308, has 24 characters and fits the
// buffer.
std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string WithExtension(const std::string& path, const std::string& extension) {
  return std::filesystem::path(path).replace_extension(extension).string();
}

}  // namespace

std::string WorldFilePath(const std::string& PicturePath) {
  const std::string ext = std::filesystem::path(PicturePath).extension().string();
  // The extension includes its dot, so a size below 2 means no extension or a lone dot.
  if (ext.size() < 2) return WithExtension(PicturePath, ".wld");
  const char last = ext.back();
  // The added letter follows the case of the last one: "x.PNG" gives "x.PGW".
  const char w = std::isupper(static_cast<unsigned char>(last)) ? 'W' : 'w';
  return WithExtension(PicturePath, std::string{'.', ext[1], last, w});
}

std::string ProjectionFilePath(const std::string& PicturePath) {
  const std::string ext = std::filesystem::path(PicturePath).extension().string();
  const bool upper = ext.size() >= 2 && std::isupper(static_cast<unsigned char>(ext.back()));
  return WithExtension(PicturePath, upper ? ".PRJ" : ".prj");
}

std::string WorldFileText(const TGeoReference& Geo) {
  // The centre is half a pixel in from the corner; summing in extended
  // precision keeps it to one rounding.
  const double x = static_cast<double>(static_cast<long double>(Geo.West) + Geo.PixelWidth / 2.0L);
  // PixelHeight is negative, so adding half moves south: North 50 with PixelHeight -0.5 gives
  // 49.75.
  const double y = static_cast<double>(static_cast<long double>(Geo.North) + Geo.PixelHeight / 2.0L);
  return Number(Geo.PixelWidth) + "\n0\n0\n" + Number(Geo.PixelHeight) + "\n" + Number(x) + "\n" + Number(y) +
         "\n";
}

std::string ProjectionFileText() { return std::string(kWgs84Wkt) + "\n"; }

}  // namespace satview
