/*
 * Runs GDAL's command line programs and turns what they print into values a test can compare. Each
 * public function builds an argument list, hands it with the shared environment and the caller's
 * scratch folder to RunProgram, and looks at the exit status before it reads the output. The
 * gdalinfo answer is searched as plain text, not parsed as JSON, so a lookup takes the first match
 * of its key. A failing gdalinfo or gdallocationinfo fails the running test, while a failing
 * gdalsrsinfo gives an empty string.
 */
#include "tests/picture/GdalTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "tests/support/RunProgram.h"

namespace satview::test {
namespace {

// No side files: GDAL would otherwise leave .aux.xml files beside what it reads.
const std::map<std::string, std::string> kEnvironment = {{"GDAL_PAM_ENABLED", "NO"}};

// The numbers of the JSON array that follows "key": in text, or fewer when
// the key or the numbers are missing. gdalinfo's layout is fixed enough for
// this; a missing value fails the test that looks for it.
std::vector<double> NumbersAfter(const std::string& text, const std::string& key, size_t count) {
  std::vector<double> numbers;
  size_t at = text.find("\"" + key + "\":");
  if (at == std::string::npos) return numbers;
  at = text.find('[', at);
  if (at == std::string::npos) return numbers;
  // The text ends in a NUL, so neither strtod nor the skipping below runs past it.
  const char* p = text.c_str() + at + 1;
  while (numbers.size() < count) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // strtod leaves end at p when no number starts there, as at the closing bracket: "[512, 256]"
    // asked for 3 numbers gives 2.
    if (end == p) break;
    numbers.push_back(v);
    p = end;
    while (*p == ',' || *p == ' ' || *p == '\n') ++p;
  }
  return numbers;
}

std::string StringAfter(const std::string& text, const std::string& key) {
  // The needle has no space after the colon: "COMPRESSION":"LZW" gives LZW, and any other spacing
  // counts as absent.
  const std::string needle = "\"" + key + "\":\"";
  const size_t at = text.find(needle);
  if (at == std::string::npos) return "";
  const size_t begin = at + needle.size();
  return text.substr(begin, text.find('"', begin) - begin);
}

}  // namespace

TGdalInfo GdalInfo(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  const ProgramResult r = RunProgram({GDALINFO_EXECUTABLE, "-json", file.string()}, kEnvironment, scratch);
  TGdalInfo info;
  info.Json = r.out;
  if (r.status != 0) {
    ADD_FAILURE() << "gdalinfo failed on " << file << ": " << r.err;
    return info;
  }
  const std::vector<double> size = NumbersAfter(r.out, "size", 2);
  // A short array leaves the zeros of TGdalInfo in place, so the caller's comparison fails rather
  // than this function.
  if (size.size() == 2) {
    info.Width = static_cast<int>(size[0]);
    info.Height = static_cast<int>(size[1]);
  }
  const std::vector<double> gt = NumbersAfter(r.out, "geoTransform", 6);
  if (gt.size() == 6) std::copy(gt.begin(), gt.end(), info.GeoTransform.begin());
  const std::vector<double> ul = NumbersAfter(r.out, "upperLeft", 2);
  if (ul.size() == 2) info.UpperLeft = {ul[0], ul[1]};
  const std::vector<double> lr = NumbersAfter(r.out, "lowerRight", 2);
  if (lr.size() == 2) info.LowerRight = {lr[0], lr[1]};
  // The well-known text sits in a JSON string, its quotes escaped.
  const size_t crs = r.out.find("\"coordinateSystem\":");
  // The closing quote right after the brackets ties the match to the end of the text, where the
  // identifier of the whole system stands, not that of a nested part.
  info.Epsg4326 =
      crs != std::string::npos && r.out.find("ID[\\\"EPSG\\\",4326]]\"", crs) != std::string::npos;
  info.Compression = StringAfter(r.out, "COMPRESSION");
  info.AreaOrPoint = StringAfter(r.out, "AREA_OR_POINT");
  for (size_t at = r.out.find("\"band\":"); at != std::string::npos; at = r.out.find("\"band\":", at + 1)) {
    ++info.Bands;
  }
  return info;
}

std::vector<int> GdalPixelAt(const std::filesystem::path& file, double lon, double lat, bool wgs84,
                             const std::filesystem::path& scratch, const std::vector<int>& Bands) {
  char x[40];
  char y[40];
  // 17 significant digits restore the same double, and the longest such text has 24 characters, so
  // 40 are enough.
  std::snprintf(x, sizeof x, "%.17g", lon);
  std::snprintf(y, sizeof y, "%.17g", lat);
  std::vector<std::string> argv{GDALLOCATIONINFO_EXECUTABLE, "-valonly", wgs84 ? "-wgs84" : "-geoloc"};
  // With no bands listed no -b is passed, and gdallocationinfo then reports every band.
  for (const int band : Bands) argv.insert(argv.end(), {"-b", std::to_string(band)});
  argv.insert(argv.end(), {file.string(), x, y});
  const ProgramResult r = RunProgram(argv, kEnvironment, scratch);
  std::vector<int> values;
  if (r.status != 0) {
    ADD_FAILURE() << "gdallocationinfo failed on " << file << ": " << r.err;
    return values;
  }
  std::istringstream lines(r.out);
  int v = 0;
  while (lines >> v) values.push_back(v);
  return values;
}

std::string GdalEpsgOf(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  const ProgramResult r = RunProgram({GDALSRSINFO_EXECUTABLE, "-e", file.string()}, kEnvironment, scratch);
  if (r.status != 0) return "";
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind from position 0 can match only at the start of the line.
    if (line.rfind("EPSG:", 0) == 0) return line;
  }
  return "";
}

}  // namespace satview::test
