#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace satview::test {

// What gdalinfo -json says about a picture, the parts the tests check.
struct TGdalInfo {
  std::string Json;  // the whole answer, for messages
  int Width = 0;
  int Height = 0;
  // The geotransform: origin x, pixel width, row rotation, origin y, column
  // rotation, pixel height. gdalinfo prints it with every digit, while its
  // cornerCoordinates are rounded to 7 decimals.
  std::array<double, 6> GeoTransform{};
  std::array<double, 2> UpperLeft{};  // cornerCoordinates, to 7 decimals
  std::array<double, 2> LowerRight{};
  bool Epsg4326 = false;    // the coordinate system names EPSG 4326
  std::string Compression;  // IMAGE_STRUCTURE COMPRESSION, "" when absent
  std::string AreaOrPoint;  // AREA_OR_POINT, "" when absent
  int Bands = 0;
};

// Runs gdalinfo -json on file; fails the calling test (ADD_FAILURE) and
// returns what it could parse when gdalinfo fails.
TGdalInfo GdalInfo(const std::filesystem::path& file, const std::filesystem::path& scratch);

// gdallocationinfo -valonly at a longitude and latitude: with wgs84 the
// point is given in WGS 84 and converted to the file's coordinate system,
// otherwise it is in the file's own georeferenced coordinates. The values of
// Bands (1-based; empty: every band), one per band; empty when
// gdallocationinfo failed or the point is outside the picture.
std::vector<int> GdalPixelAt(const std::filesystem::path& file, double lon, double lat, bool wgs84,
                             const std::filesystem::path& scratch, const std::vector<int>& Bands = {1, 2, 3});

// gdalsrsinfo -e file: the EPSG code it identifies ("EPSG:4326"), or "".
std::string GdalEpsgOf(const std::filesystem::path& file, const std::filesystem::path& scratch);

}  // namespace satview::test
