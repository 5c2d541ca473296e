/*
 * Drives the picture writers through real files and judges them by what is on disk afterwards.
 * Pictures are filled with a pattern that can be computed again from x and y, written whole or in
 * bands, and read back with libpng and libtiff or as raw bytes. Many tests also compare the names
 * in a temporary folder, so that a left-over temporary file or a stray world file shows up. A
 * picture has to be finished before it is read: WriteInBands calls Finish itself, and WritePicture
 * does the whole job in one call.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "picture/AtomicFile.h"
#include "picture/GeoTiffWriter.h"
#include "picture/PictureWriter.h"
#include "picture/PngWriter.h"
#include "picture/WorldFile.h"
#include "tests/picture/PictureReaders.h"
#include "tests/picture/TestPictures.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

using namespace satview;

namespace {

namespace fs = std::filesystem;
using satview::test::FillPattern;
using satview::test::Names;
using satview::test::PatternPixel;
using satview::test::ReadPng;
using satview::test::ReadTiff;
using satview::test::TempDir;
using satview::test::TFileSizeLimit;
using satview::test::TReadPicture;
using satview::test::TTiffLayout;

// Each value is exact in binary, so the shared georeference brings no rounding of its own into the
// tests.
const TGeoReference kGeo{-20.0, 30.0, 0.125, -0.0625};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. An existing file is truncated.
void Spit(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

void ExpectPattern(const TReadPicture& picture, int width, int height) {
  // A failed ASSERT leaves this helper only, and the calling test goes on. It must come first,
  // since Pixel indexes the vector without a range check.
  ASSERT_TRUE(picture.Ok) << picture.Error;
  ASSERT_EQ(picture.Width, width);
  ASSERT_EQ(picture.Height, height);
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The count goes up only for a differing pixel. The first three are reported one by one and
      // the rest only through the total, so a broken picture does not flood the log.
      if (picture.Pixel(x, y) != PatternPixel(x, y) && ++wrong <= 3) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << picture.Pixel(x, y) << ", not "
                      << PatternPixel(x, y);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Takes coordinates of the whole picture, not of a band, so a reader can compute it without
// knowing how the rows were split: (10, 20) gives 70 + 260 = 330, kept to 8 bits as 74.
uint8_t CoverageAt(int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13) & 0xFF); }

// Writes the pattern in bands of the given heights (the last band takes the
// rest), alternating the two ways of handing rows over. With coverage, the
// rows go with CoverageAt's, except every third band's, which go without.
void WriteInBands(TPictureWriter& writer, const std::vector<int>& bands, bool withCoverage = false) {
  int row = 0;
  size_t i = 0;
  while (row < writer.Height()) {
    // Past the end of the list a band asks for the full height and is cut to what remains: heights
    // 7, 9 and 16 for 40 rows are followed by a band of 8.
    const int rows = std::min(i < bands.size() ? bands[i] : writer.Height(), writer.Height() - row);
    TBitmap band;
    // The last argument moves the pattern to the band's place in the picture. Without it each band
    // would start again with the pattern of row 0.
    FillPattern(band, writer.Width(), rows, row);
    if (withCoverage) {
      // A band's rows lie one after the other, as the fill hands them over.
      std::vector<uint32_t> pixels;
      std::vector<uint8_t> coverage;
      for (int y = 0; y < rows; ++y) {
        pixels.insert(pixels.end(), band.ScanLine(y), band.ScanLine(y) + writer.Width());
        for (int x = 0; x < writer.Width(); ++x) coverage.push_back(CoverageAt(x, row + y));
      }
      // Bands 2, 5, 8 and so on, counted from 0, go without coverage. CoverageComesBackAsAlpha
      // repeats this rule, so the two must change together.
      writer.WriteRows(pixels.data(), i % 3 == 2 ? nullptr : coverage.data(), rows);
    } else if (i % 2 == 0) {
      writer.WriteRows(band);
    } else {
      writer.WriteRows(band.ScanLine(0), rows);
    }
    row += rows;
    ++i;
  }
  // Callers rely on this call: they read the file while their writer object is still alive.
  writer.Finish();
}

// Every pixel comes back, whatever the band heights: bands that end inside a
// strip, on a strip's edge, one row at a time, one row for the whole picture.
TEST(PictureWriter, PixelsComeBackInBothFormats) {
  // The listed heights may add up to less than the picture. With strips of 16 rows, "one column"
  // has bands ending at rows 7, 16, 32 and 40, twice on a strip's edge, while "bands across
  // strips" ends them at 15, 17, 33, 50, 51 and 70.
  const struct {
    const char* name;
    int width, height;
    std::vector<int> bands;
  } rows[] = {
      {"one pixel", 1, 1, {1}},
      {"one row", 300, 1, {1}},
      {"one column", 1, 40, {7, 9, 16}},
      {"whole at once", 37, 29, {29}},
      {"rows one by one", 5, 33, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"bands across strips", 130, 70, {15, 2, 16, 17, 1}},
  };
  for (const char* ext : {".png", ".tif", ".TIFF", ".PNG"}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ext);
      // A fresh folder for each case, so that the check of the names below expects exactly one
      // file.
      TempDir dir;
      const fs::path file = dir.Path() / (std::string("picture") + ext);
      std::unique_ptr<TPictureWriter> writer =
          OpenPictureWriter(file.string(), row.width, row.height, std::nullopt);
      WriteInBands(*writer, row.bands);
      // The character after the dot tells the formats apart, in either case.
      const bool png = ext[1] == 'p' || ext[1] == 'P';
      ExpectPattern(png ? ReadPng(file) : ReadTiff(file), row.width, row.height);
      EXPECT_EQ(Names(dir.Path()), std::set<std::string>{file.filename().string()});
    }
  }
}

TEST(GeoTiffWriter, StripsOfDeflatedRgb) {
  TempDir dir;
  const fs::path file = dir.Path() / "picture.tif";
  TBitmap bitmap;
  // With strips of 16 rows, a height of 40 leaves a last strip of 8. The RowsPerStrip tag must
  // give the full strip height all the same.
  FillPattern(bitmap, 50, 40);
  WritePicture(bitmap, file.string(), kGeo);
  TTiffLayout layout;
  ExpectPattern(ReadTiff(file, &layout), 50, 40);
  EXPECT_EQ(layout.Compression, COMPRESSION_ADOBE_DEFLATE);
  EXPECT_EQ(layout.Photometric, PHOTOMETRIC_RGB);
  EXPECT_EQ(layout.BitsPerSample, 8);
  EXPECT_EQ(layout.SamplesPerPixel, 3);
  EXPECT_EQ(layout.Predictor, PREDICTOR_HORIZONTAL);
  EXPECT_EQ(layout.RowsPerStrip, TGeoTiffWriter::kRowsPerStrip);
  EXPECT_FALSE(layout.Tiled);
  EXPECT_FALSE(layout.BigTiff);
}

// Classic TIFF offsets are 32 bits: a picture that could pass 4 GiB must be
// a BigTIFF, and the common sizes must stay classic TIFF for old readers.
TEST(GeoTiffWriter, BigTiffOnlyWhenNeeded) {
  // At 3 bytes a pixel, 37000 squared is 4,107,000,000 bytes, below the 4,294,967,296 of 32-bit
  // offsets. 37500 squared is 4,218,750,000, still below, yet must be big already, which leaves
  // headroom for what is not pixel data. 37838 is the first square whose pixels alone pass the
  // limit. The rows with 2147483647, the largest int, fail if the size is computed in 32 bits.
  const struct {
    int width, height;
    bool big;
  } rows[] = {
      {1, 1, false},          {20000, 20000, false}, {36000, 36000, false},
      {37000, 37000, false},  {37500, 37500, true},  {37838, 37838, true},
      {100000, 100000, true}, {2147483647, 1, true}, {1, 2147483647, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    // Asks for the decision alone, with no file behind it, since pictures of these sizes are too
    // big to write in a test.
    EXPECT_EQ(TGeoTiffWriter::NeedsBigTiff(row.width, row.height), row.big);
  }
}

// libpng's default limit is a million pixels a side; pictures may be wider.
TEST(PngWriter, WiderThanAMillionPixels) {
  TempDir dir;
  const fs::path file = dir.Path() / "wide.png";
  const int width = 1000001;
  // The pixels are not filled in, because only the size in the header is checked.
  TBitmap bitmap;
  bitmap.SetWidth(width);
  bitmap.SetHeight(2);
  EXPECT_NO_THROW(WritePicture(bitmap, file.string()));
  const std::string bytes = Slurp(file);
  // The highest byte read below is number 23, so a shorter file has to stop the test here.
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  // char may be signed, and without the step through uint8_t a byte above 127 would spread its
  // sign over the upper bits.
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
  // A PNG starts with 8 signature bytes, then the header chunk's length (4) and type (4), so the
  // width stands at byte 16 and the height at 20, high byte first. 1000001 is 00 0F 42 41.
  EXPECT_EQ(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), static_cast<uint32_t>(width));
  EXPECT_EQ(byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23), 2u);
}

TEST(PictureWriter, WrongRowCountsAreErrors) {
  for (const char* ext : {".png", ".tif"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    const std::string file = (dir.Path() / (std::string("p") + ext)).string();
    TBitmap band;
    FillPattern(band, 4, 3);
    {
      // Each writer lives in its own block, so it is destroyed unfinished before the folder is
      // checked at the end.
      std::unique_ptr<TPictureWriter> w = OpenPictureWriter(file, 4, 5, std::nullopt);
      w->WriteRows(band);
      EXPECT_THROW(w->WriteRows(band), Exception);  // 3 more where 2 remain
      // The refused call must take none of its rows, not even the 2 that would have fitted.
      EXPECT_EQ(w->RowsWritten(), 3);
      EXPECT_THROW(w->Finish(), Exception);  // 3 of 5
      EXPECT_THROW(w->WriteRows(band.ScanLine(0), -1), Exception);
    }
    {
      std::unique_ptr<TPictureWriter> w = OpenPictureWriter(file, 5, 3, std::nullopt);
      EXPECT_THROW(w->WriteRows(band), Exception);  // 4 wide for 5
    }
    for (const auto& [width, height] : {std::pair{0, 1}, {1, 0}, {-1, 5}}) {
      // The size is checked on opening, so a zero or negative side never reaches the row calls.
      EXPECT_THROW(OpenPictureWriter(file, width, height, std::nullopt), Exception);
    }
    // Neither the abandoned writers nor the refused sizes may leave a file, temporary ones
    // included.
    EXPECT_TRUE(Names(dir.Path()).empty());
  }
}

TEST(PictureWriter, FormatComesFromTheExtension) {
  // Only the last extension counts, without regard to case, and it must match whole: "a.png.bak"
  // and "a.tiff2" are refused. A name that is nothing but ".png" counts as having no extension,
  // the way std::filesystem sees it.
  const struct {
    const char* name;
    bool accepted;
  } rows[] = {
      {"a.png", true},    {"a.PNG", true},  {"a.tif", true}, {"a.tiff", true},
      {"a.TiF", true},    {"a.jpg", false}, {"a", false},    {"a.png.bak", false},
      {"a.tiff2", false}, {"png", false},   {"a.", false},   {".png", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    TBitmap bitmap;
    FillPattern(bitmap, 2, 2);
    const fs::path file = dir.Path() / row.name;
    if (row.accepted) {
      WritePicture(bitmap, file.string());
      // Among the accepted names only these two spellings are PNG; the others are read as TIFF.
      const bool png = file.extension() == ".png" || file.extension() == ".PNG";
      ExpectPattern(png ? ReadPng(file) : ReadTiff(file), 2, 2);
    } else {
      try {
        WritePicture(bitmap, file.string());
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        // The message has to list the accepted extensions, so that the user learns what to type.
        EXPECT_NE(std::string(e.what()).find(".png, .tif or .tiff"), std::string::npos) << e.what();
      }
      EXPECT_TRUE(Names(dir.Path()).empty());
    }
  }
}

// A folder that cannot take the file: the error names the file and why, and
// nothing is created.
TEST(PictureWriter, UnwritableFolderIsAClearError) {
  TempDir dir;
  // A plain file that the second row uses as if it were a folder.
  Spit(dir.Path() / "file", "x");
  const struct {
    const char* name;
    std::string path;
    const char* reason;
  } rows[] = {
      {"missing folder", (dir.Path() / "missing" / "p.png").string(), "No such file or directory"},
      {"folder is a file", (dir.Path() / "file" / "p.tif").string(), "Not a directory"},
      {"read-only file system", "/proc/satview-picture-test.png", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TBitmap bitmap;
    FillPattern(bitmap, 3, 3);
    try {
      WritePicture(bitmap, row.path, kGeo);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("'" + row.path + "'"), std::string::npos) << message;
      // The /proc row has an empty reason, which find matches at position 0. That row therefore
      // checks only that the error names the file, whatever the system gives as the cause.
      EXPECT_NE(message.find(row.reason), std::string::npos) << message;
    }
    // A path below a plain file counts as not found, so exists returns false here and does not
    // throw.
    EXPECT_FALSE(fs::exists(row.path));
  }
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"file"});
}

// Pixels that deflate cannot shrink, so that the file outgrows a size limit.
void FillNoise(TBitmap& bitmap, int width, int height) {
  bitmap.SetWidth(width);
  bitmap.SetHeight(height);
  // The seed of a xorshift generator must not be 0, since it would then give zeros for ever. Being
  // fixed, it makes the same noise on every run.
  uint32_t s = 2463534242u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      bitmap.SetPixel(x, y, 0xFF000000u | (s & 0xFFFFFF));
    }
  }
}

// However a write ends badly, an existing file at the destination keeps its
// bytes, no temporary file stays behind, and with a world file asked for no
// world file or projection file appears.
TEST(PictureWriter, FailedWriteLeavesTheDestinationAlone) {
  const struct {
    const char* name;
    std::function<void(const std::string& path, bool world)> write;
    const char* reason;  // in the error; nullptr when no error reaches the caller
  } rows[] = {
      {"destroyed unfinished",
       [](const std::string& path, bool world) {
         // The writer goes out of scope at the end of the lambda without Finish. Its destructor
         // has to clean up silently, which is why this row expects no error.
         std::unique_ptr<TPictureWriter> w =
             OpenPictureWriter(path, 20, 20, world ? std::optional(kGeo) : std::nullopt);
         TBitmap band;
         FillPattern(band, 20, 19);
         w->WriteRows(band);
       },
       nullptr},
      {"too few rows",
       [](const std::string& path, bool world) {
         std::unique_ptr<TPictureWriter> w =
             OpenPictureWriter(path, 20, 20, world ? std::optional(kGeo) : std::nullopt);
         TBitmap band;
         FillPattern(band, 20, 19);
         w->WriteRows(band);
         // Throws because 19 of 20 rows are there; the writer is then destroyed while the
         // exception passes through.
         w->Finish();
       },
       "19 of 20 rows written"},
      {"file size limit",
       [](const std::string& path, bool world) {
         TBitmap bitmap;
         // 200 x 200 pixels are 120,000 bytes of colour that deflate cannot shrink, far above the
         // limit of 8192, so the write has to fail before the picture is complete.
         FillNoise(bitmap, 200, 200);
         TFileSizeLimit limit(8192);
         WritePicture(bitmap, path, world ? std::optional(kGeo) : std::nullopt);
       },
       "File too large"},
  };
  for (const char* ext : {".png", ".tif"}) {
    for (bool world : {false, true}) {
      for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ext + (world ? " with georeference" : ""));
        TempDir dir;
        const fs::path file = dir.Path() / (std::string("picture") + ext);
        // Known bytes at the destination show whether a failed write has touched it.
        Spit(file, "the previous picture");
        try {
          row.write(file.string(), world);
          if (row.reason != nullptr) ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
          // Without an expected reason any exception is a failure; with one, the message must name
          // both the file and the reason.
          if (row.reason == nullptr) {
            ADD_FAILURE() << e.what();
          } else {
            EXPECT_NE(std::string(e.what()).find("'" + file.string() + "'"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(row.reason), std::string::npos) << e.what();
          }
        }
        EXPECT_EQ(Slurp(file), "the previous picture");
        // The set of names must match exactly, which covers temporary files as well as the world
        // and projection files.
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{file.filename().string()});
      }
    }
  }
}

// The rename is the last step and can fail too: here the destination is a
// folder. The folder stays, and the world file pair is not put in place.
TEST(PictureWriter, FailedRenameLeavesNoWorldFile) {
  for (const char* ext : {".png", ".tif"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    const fs::path file = dir.Path() / (std::string("picture") + ext);
    fs::create_directory(file);
    // The file inside shows that the folder was neither emptied nor replaced by a new one of the
    // same name.
    Spit(file / "inside", "kept");
    TBitmap bitmap;
    FillPattern(bitmap, 6, 4);
    EXPECT_THROW(WritePicture(bitmap, file.string(), kGeo), Exception);
    EXPECT_EQ(Slurp(file / "inside"), "kept");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{file.filename().string()});
  }
}

TEST(PngWriter, WorldFilePairBesideThePicture) {
  TempDir dir;
  const fs::path file = dir.Path() / "picture.png";
  TBitmap bitmap;
  FillPattern(bitmap, 6, 4);
  WritePicture(bitmap, file.string(), kGeo);
  ExpectPattern(ReadPng(file), 6, 4);
  // Both companions take the picture's name with another extension, and nothing else may be in the
  // folder.
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"picture.png", "picture.pgw", "picture.prj"}));
  // GeoReferenceTest.cpp checks what this text says; here the file only has to hold it byte for
  // byte.
  EXPECT_EQ(Slurp(dir.Path() / "picture.pgw"), WorldFileText(kGeo));
  EXPECT_EQ(Slurp(dir.Path() / "picture.prj"), ProjectionFileText());
}

// The files get the mode any new file gets under the umask, not mkstemp's
// private 0600.
TEST(PictureWriter, ModeFollowsTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
    // The mask is printed in decimal: 022 shows as "umask 18".
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir dir;
    const mode_t previous = umask(mask);
    TBitmap bitmap;
    FillPattern(bitmap, 2, 2);
    WritePicture(bitmap, (dir.Path() / "a.png").string(), kGeo);
    WritePicture(bitmap, (dir.Path() / "b.tif").string(), kGeo);
    // The umask belongs to the whole process. It is put back before the checks, so that an ASSERT
    // that returns early cannot leave it changed for later tests.
    umask(previous);
    for (const char* name : {"a.png", "a.pgw", "a.prj", "b.tif"}) {
      SCOPED_TRACE(name);
      struct stat st {};
      ASSERT_EQ(stat((dir.Path() / name).c_str(), &st), 0);
      // A mask of 022 gives 0644, 027 gives 0640 and 077 gives 0600. The world and projection
      // files follow the same rule as the picture.
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
  }
}

// A rename would put a regular file in place of a FIFO, a device or a
// socket; each is refused before anything is created, and stays as it was.
TEST(PictureWriter, OnlyARegularFileIsReplaced) {
  TempDir dir;
  const fs::path fifo = dir.Path() / "fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socketPath = dir.Path() / "socket.png";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath.c_str());
  // The bind creates the socket's entry in the folder; the socket call alone makes none.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const fs::path folder = dir.Path() / "folder.tif";
  fs::create_directory(folder);
  const fs::path linkToFifo = dir.Path() / "link.png";
  fs::create_symlink(fifo, linkToFifo);
  const fs::path dangling = dir.Path() / "dangling.png";
  fs::create_symlink(dir.Path() / "nothing", dangling);
  struct TRow {
    std::string name;
    fs::path path;
    std::string reason;
  };
  std::vector<TRow> rows = {
      {"FIFO", fifo, "it is a FIFO; only a regular file is replaced"},
      {"socket", socketPath, "it is a socket; only a regular file is replaced"},
      {"folder", folder, "it is a folder"},
      {"link to a FIFO", linkToFifo, "it is a FIFO; only a regular file is replaced"},
      {"link to nothing", dangling, "it is a link to nothing"},
  };
  // A device node of our own (the null device) where the test may make one.
  const fs::path device = dir.Path() / "device.png";
  // Making a device node usually takes privileges. Where it is refused, the row is left out and
  // the test goes on with the others.
  if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
    rows.push_back({"character device", device, "it is a character device; only a regular file is replaced"});
  // Taken after every node exists, so that any name added or removed by the refused writes shows
  // at the end.
  std::set<std::string> before = Names(dir.Path());
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    struct stat was {};
    // lstat looks at the link itself and not at what it names, so the link rows also check that
    // the link stays.
    ASSERT_EQ(lstat(row.path.c_str(), &was), 0);
    TBitmap bitmap;
    FillPattern(bitmap, 3, 3);
    try {
      // The refusal has to come before the destination is opened: opening a FIFO for writing waits
      // until a reader appears, and the test would hang.
      WritePicture(bitmap, row.path.string());
      ADD_FAILURE() << "written";
    } catch (const Exception& e) {
      // The whole message is compared. The hint about standard output follows only the reasons
      // that say "only a regular file is replaced"; the folder and the dangling link go without
      // it.
      EXPECT_EQ(
          std::string(e.what()),
          "cannot write '" + row.path.string() + "': " + row.reason +
              (row.reason.find("only a regular") != std::string::npos ? ", or - for standard output" : ""));
    }
    // The check can also be called on its own, before there is a picture to write, and must refuse
    // the same paths.
    EXPECT_THROW(CheckReplaceable(row.path.string()), Exception);
    struct stat is {};
    ASSERT_EQ(lstat(row.path.c_str(), &is), 0);
    EXPECT_EQ(was.st_mode, is.st_mode);
    // An unchanged inode number shows that it is the same node and not a new one of the same kind.
    EXPECT_EQ(was.st_ino, is.st_ino);
  }
  EXPECT_EQ(Names(dir.Path()), before);
  ::close(sock);
}

TEST(PictureWriter, AReplacedFileKeepsItsMode) {
  // 0604 is a mode that a usual umask such as 022 would not produce, so it cannot come out right
  // by chance. 0444 shows that a read-only file is replaced too, since a rename needs write
  // permission on the folder and not on the file.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0444}}) {
    for (const char* name : {"a.png", "b.tif"}) {
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
      TempDir dir;
      const fs::path file = dir.Path() / name;
      Spit(file, "old");
      ASSERT_EQ(chmod(file.c_str(), mode), 0);
      TBitmap bitmap;
      FillPattern(bitmap, 2, 2);
      WritePicture(bitmap, file.string());
      struct stat st {};
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      // Makes sure that the mode was kept on a new picture, not because the old file was left
      // alone.
      EXPECT_NE(Slurp(file), "old");
    }
  }
}

// The link stays; the file it names gets the picture.
TEST(PictureWriter, ALinkToAFileReplacesTheFile) {
  TempDir dir;
  fs::create_directory(dir.Path() / "real");
  // The target lies in another folder than the link, so the test can tell which of the two was
  // replaced.
  const fs::path target = dir.Path() / "real" / "p.png";
  Spit(target, "old");
  const fs::path link = dir.Path() / "p.png";
  fs::create_symlink(target, link);
  TBitmap bitmap;
  FillPattern(bitmap, 3, 2);
  WritePicture(bitmap, link.string());
  EXPECT_TRUE(fs::is_symlink(link));
  ExpectPattern(ReadPng(target), 3, 2);
  // The target's folder must hold nothing else, such as a temporary file left beside the picture.
  EXPECT_EQ(Names(dir.Path() / "real"), std::set<std::string>{"p.png"});
}

}  // namespace

// With alpha, each pixel's coverage comes back as its alpha beside the same
// colours; rows given without coverage are opaque. Without, nothing changes.
TEST(PictureWriter, CoverageComesBackAsAlpha) {
  // The heights add up to 62, so a seventh band of 8 rows completes the 70. Bands 2 and 5, rows 21
  // to 23 and 42 to 61, go without coverage and must come back with alpha 255.
  const std::vector<int> bands{5, 16, 3, 17, 1, 20};
  const int width = 61, height = 70;
  for (const char* ext : {".png", ".tif"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    const fs::path file = dir.Path() / (std::string("picture") + ext);
    TPictureOptions options;
    options.Alpha = true;
    std::unique_ptr<TPictureWriter> writer = OpenPictureWriter(file.string(), width, height, kGeo, options);
    WriteInBands(*writer, bands, true);
    TTiffLayout layout;
    // Only ReadTiff fills the layout; for a PNG it keeps its zeros, so the checks of it below are
    // for TIFF alone.
    const TReadPicture picture = ext[1] == 'p' ? ReadPng(file) : ReadTiff(file, &layout);
    ExpectPattern(picture, width, height);
    // AlphaAt indexes without a range check, and a file without alpha has an empty vector, so the
    // sizes must agree first.
    ASSERT_EQ(picture.Alpha.size(), picture.Pixels.size());
    int wrong = 0;
    int row = 0;
    // Splits the rows again exactly as WriteInBands did, to know which band each row came from.
    for (size_t band = 0; row < height; ++band) {
      const int rows = std::min(band < bands.size() ? bands[band] : height, height - row);
      for (int y = row; y < row + rows; ++y)
        for (int x = 0; x < width; ++x)
          wrong += picture.AlphaAt(x, y) != (band % 3 == 2 ? 255 : CoverageAt(x, y));
      row += rows;
    }
    EXPECT_EQ(wrong, 0);
    if (ext[1] == 't') {
      EXPECT_EQ(layout.SamplesPerPixel, 4);
      EXPECT_EQ(layout.Photometric, PHOTOMETRIC_RGB);
      // Unassociated alpha means that the colours are stored as they are, not multiplied by the
      // alpha, which is why the plain pattern check above holds.
      EXPECT_EQ(layout.ExtraSamples, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
      EXPECT_EQ(layout.Predictor, PREDICTOR_HORIZONTAL);
    }

    // The same rows through a writer without alpha: three channels.
    const fs::path plain = dir.Path() / (std::string("plain") + ext);
    std::unique_ptr<TPictureWriter> rgb = OpenPictureWriter(plain.string(), width, height, kGeo);
    // Coverage is handed over here too, and a writer opened without alpha must ignore it.
    WriteInBands(*rgb, bands, true);
    const TReadPicture read = ext[1] == 'p' ? ReadPng(plain) : ReadTiff(plain);
    ExpectPattern(read, width, height);
    EXPECT_TRUE(read.Alpha.empty());
  }
}

// Strips compressed on any number of threads make the same file byte for
// byte, and it reads back whole: strips go into the file in their order.
TEST(GeoTiffWriter, StripsCompressedOnSeveralThreadsMakeTheSameFile) {
  // The listed heights of the second case add up to 142, so its last band brings 159 rows at once,
  // many strips in one call. The third has 193 rows: 12 strips of 16 and one more row.
  const struct {
    const char* name;
    int width, height;
    std::vector<int> bands;
  } rows[] = {
      {"one strip", 40, 16, {16}},
      {"many strips in thin bands", 130, 301, {1, 2, 3, 5, 8, 13, 21, 34, 55}},
      {"a last strip of one row", 257, 16 * 12 + 1, {100}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string first;
    // 0 compresses on the writing thread. It comes first, so its file is the one the others are
    // compared with.
    for (const int threads : {0, 1, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const fs::path file = dir.Path() / ("picture" + std::to_string(threads) + ".tif");
      TPictureOptions options;
      options.CompressionThreads = threads;
      TGeoTiffWriter writer(file.string(), row.width, row.height, kGeo, options);
      WriteInBands(writer, row.bands);
      ExpectPattern(ReadTiff(file), row.width, row.height);
      const std::string bytes = Slurp(file);
      if (first.empty()) {
        first = bytes;
      } else {
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files on a
        // failure.
        EXPECT_TRUE(bytes == first) << "the file differs from the one written on the writing thread";
      }
    }
  }
}

// The copyright text goes into the TIFF's Copyright tag and the PNG's
// "Copyright" text (iTXt for what is not ASCII); none is written unasked.
TEST(PictureWriter, CopyrightTextInBothFormats) {
  const struct {
    const char* name;
    std::string text;
    const char* chunk;  // the PNG chunk that holds it
  } rows[] = {
      {"ASCII", "(c) 2026 Example Survey", "tEXt"},
      {"UTF-8", "Imagery \xC2\xA9 2026 Example", "iTXt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    TPictureOptions options;
    options.Copyright = row.text;
    const fs::path tif = dir.Path() / "picture.tif";
    const fs::path png = dir.Path() / "picture.png";
    for (const fs::path& file : {tif, png}) {
      std::unique_ptr<TPictureWriter> writer = OpenPictureWriter(file.string(), 20, 20, kGeo, options);
      WriteInBands(*writer, {20});
    }
    TTiffLayout layout;
    ExpectPattern(ReadTiff(tif, &layout), 20, 20);
    EXPECT_EQ(layout.Copyright, row.text);
    ExpectPattern(ReadPng(png), 20, 20);
    const std::string bytes = Slurp(png);
    // In a PNG the chunk's type is followed directly by its data, which begins with the keyword,
    // so the two stand side by side in the file.
    EXPECT_NE(bytes.find(std::string(row.chunk) + "Copyright"), std::string::npos);
    // The text can be found in the raw bytes only if it is stored uncompressed.
    EXPECT_NE(bytes.find(row.text), std::string::npos);
  }
  TempDir dir;
  for (const char* name : {"plain.tif", "plain.png"}) {
    const fs::path file = dir.Path() / name;
    std::unique_ptr<TPictureWriter> writer = OpenPictureWriter(file.string(), 20, 20, kGeo);
    WriteInBands(*writer, {20});
  }
  TTiffLayout layout;
  ExpectPattern(ReadTiff(dir.Path() / "plain.tif", &layout), 20, 20);
  // ReadTiff leaves the field empty when the tag is absent.
  EXPECT_EQ(layout.Copyright, "");
  EXPECT_EQ(Slurp(dir.Path() / "plain.png").find("Copyright"), std::string::npos);
}
