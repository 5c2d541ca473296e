/*
 * Makes map fixtures for tests by running GDAL's command-line tools and by writing SQLite
 * directly. A cut of the world picture goes through RunTool, which starts gdal_translate with PATH
 * as its whole environment and turns a non-zero status into an exception. Packing a tile folder
 * needs no tool: it walks the folder and inserts the PNG files in one transaction.
 */
#include "tests/support/GdalFixtures.h"

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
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

// Seventeen significant digits are enough for a double to read back as the same value.
std::string ExactNumber(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

void CutEuropeFromTheWorldPicture(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  // Whole pixels miss the round degrees slightly, so the corners are computed from the pixels:
  // column 967 gives 967 / 2048 * 360 - 180 = -10.02 and row 171 gives 90 - 171 / 1024 * 180 =
  // 59.94. The far corner, column 1195 and row 313, is 30.06 E, 34.98 N.
  const int left = 967, top = 171, width = 228, height = 142;
  const auto lon = [](int px) { return px / 2048.0 * 360 - 180; };
  const auto lat = [](int py) { return 90 - py / 1024.0 * 180; };
  RunTool({"/usr/bin/gdal_translate", "-q", "-srcwin", std::to_string(left), std::to_string(top),
           std::to_string(width), std::to_string(height), "-a_srs", "EPSG:4326", "-a_ullr",
           ExactNumber(lon(left)), ExactNumber(lat(top)), ExactNumber(lon(left + width)),
           ExactNumber(lat(top + height)), kWorldPicture, file.string()},
          scratch);
}

void PackTmsFolder(const std::filesystem::path& tms, const std::filesystem::path& mbtiles) {
  sqlite3* opened = nullptr;
  const int status = sqlite3_open(mbtiles.c_str(), &opened);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(opened, sqlite3_close);
  auto check = [&](int code, int expected) {
    if (code != expected)
      throw std::runtime_error("packing " + mbtiles.string() + ": " + sqlite3_errmsg(db.get()));
  };
  // Checked only once db owns the handle: a failed sqlite3_open usually still returns one, which
  // holds the message and must be closed.
  check(status, SQLITE_OK);
  // An existing file that already has these tables fails here. Inserts after BEGIN are lost if an
  // exception closes db before COMMIT.
  check(sqlite3_exec(
            db.get(),
            "CREATE TABLE metadata (name TEXT, value TEXT);"
            "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
            "BEGIN",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
  sqlite3_stmt* prepared = nullptr;
  check(sqlite3_prepare_v2(db.get(), "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &prepared, nullptr),
        SQLITE_OK);
  // Declared after db so that it is finalized first; sqlite3_close refuses a connection with live
  // statements.
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert(prepared, sqlite3_finalize);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tms)) {
    if (entry.path().extension() != ".png") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A statement that has been stepped must be reset before it takes new values.
    sqlite3_reset(insert.get());
    // For 5/16/20.png the zoom is 5, the column 16 and the row 20. A folder or file name that
    // doesn't start with a number makes std::stoi throw.
    sqlite3_bind_int(insert.get(), 1,
                     std::stoi(entry.path().parent_path().parent_path().filename().string()));
    sqlite3_bind_int(insert.get(), 2, std::stoi(entry.path().parent_path().filename().string()));
    sqlite3_bind_int(insert.get(), 3, std::stoi(entry.path().stem().string()));
    // SQLITE_TRANSIENT has SQLite copy the bytes, as data ends with this pass of the loop while
    // the binding stays.
    sqlite3_bind_blob(insert.get(), 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    check(sqlite3_step(insert.get()), SQLITE_DONE);
  }
  check(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

}  // namespace satview::test
