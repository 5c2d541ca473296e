#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace satview::test {

// Fixtures made at test time by GDAL's own programs.

// Runs one of them (argv[0] a full path) with a plain PATH in scratch;
// raises std::runtime_error with what it printed on stderr when it fails.
void RunTool(const std::vector<std::string>& argv, const std::filesystem::path& scratch);

// v with every digit, as GDAL's programs take coordinates.
std::string ExactNumber(double v);

// Europe cut from the bundled world picture (-10..30 E, 35..60 N, as whole
// pixels of the 2048 x 1024 picture) as a GeoTIFF in WGS 84 at file.
void CutEuropeFromTheWorldPicture(const std::filesystem::path& file, const std::filesystem::path& scratch);

// Packs the PNG tiles of a TMS folder (gdal2tiles' {z}/{x}/{row}.png, rows
// from the south) into a new MBTiles file, as tile tools do: an MBTiles row
// is the folder's own row. Raises std::runtime_error when SQLite fails.
void PackTmsFolder(const std::filesystem::path& tms, const std::filesystem::path& mbtiles);

}  // namespace satview::test
