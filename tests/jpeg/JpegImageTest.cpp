/*
 * Checks TJPEGImage from encoded bytes to drawn pixels: what load reports, how the decoded picture
 * compares with djpeg's, which error codes come out, and how reuse and clipping behave. Load
 * passes bytes through a memory stream, Draw paints the image on a bitmap of its own size and
 * copies the pixels out, and Decode does both on a fresh image. Several tests depend on whether an
 * error appears at load or only at draw. Display depth is shared by the whole process, so a test
 * that changes it holds a DisplayBits while it decodes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

#include "JpegFixtures.h"
#include "base/Errors.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"

using namespace satview;

namespace {

using jpegfixtures::Encode;
using jpegfixtures::TFixtureParams;
using jpegfixtures::TKind;

// A block with no coefficients decodes to this: luma 0 is shifted up to 128 and both chroma values
// are neutral, so red, green and blue are all 0x80.
constexpr uint32_t kMidGrey = 0xFF808080u;

// Rows run from the top with no padding, so two pictures of one size can be compared through
// Pixels alone. A 0 x 0 picture is how ReadPnm and DecodeWithDjpeg report failure.
struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;
  // The cast makes the product a size_t rather than an int. With Width 37, (2, 1) is index 39.
  // Nothing checks the range, so callers must keep x and y inside the picture.
  uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

void Load(TJPEGImage& image, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream;
  if (!bytes.empty()) stream.Write(bytes.data(), bytes.size());
  // Loading starts at the stream's position, and writing has moved that to the end.
  stream.SetPosition(0);
  image.LoadFromStream(stream);
}

// Call this after a load, since the bitmap takes its size from the image. With equal sizes and
// origin 0, 0 nothing is clipped.
TPicture Draw(TJPEGImage& image) {
  TBitmap bitmap;
  bitmap.SetWidth(image.Width());
  bitmap.SetHeight(image.Height());
  image.DrawOnto(bitmap, 0, 0);
  TPicture out{bitmap.Width(), bitmap.Height(), {}};
  for (int y = 0; y < out.Height; ++y)
    out.Pixels.insert(out.Pixels.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + out.Width);
  return out;
}

// The new image carries nothing over from an earlier load, so its result can serve as the
// reference for an image that is reused.
TPicture Decode(const std::vector<uint8_t>& bytes) {
  TJPEGImage image;
  Load(image, bytes);
  return Draw(image);
}

// Reads a binary PGM or PPM with maxval 255 into 0xFFRRGGBB pixels.
TPicture ReadPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  TPicture out;
  in >> magic >> out.Width >> out.Height >> maxval;
  // Exactly one whitespace byte separates maxval from the samples. Skipping whitespace freely
  // could swallow first samples that happen to have the value of a space or newline.
  in.get();
  if (!in || (magic != "P5" && magic != "P6") || maxval != 255) return {};
  const int channels = magic == "P6" ? 3 : 1;
  std::vector<unsigned char> raw(static_cast<size_t>(out.Width) * out.Height * channels);
  in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  if (!in) return {};
  for (size_t i = 0; i < raw.size(); i += channels) {
    // For P6 channels / 3 is 1, giving offsets i, i + 1 and i + 2; for P5 it is 0, so the one grey
    // sample is read three times.
    const uint32_t r = raw[i], g = raw[i + channels / 3], b = raw[i + 2 * (channels / 3)];
    out.Pixels.push_back(0xFF000000u | r << 16 | g << 8 | b);
  }
  return out;
}

// libjpeg's own command-line decoder, run on the same bytes.
TPicture DecodeWithDjpeg(const std::vector<uint8_t>& bytes, const std::string& options) {
  // Together with the process id this keeps file names apart, both between calls and between test
  // processes running at once.
  static int counter = 0;
  const std::string base =
      testing::TempDir() + "jpeg_reference_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  const std::string jpegPath = base + ".jpg", pnmPath = base + ".pnm";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before djpeg opens it.
  std::ofstream(jpegPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The paths are quoted for the shell, but the options are not, because they must split into
  // separate arguments.
  const std::string command =
      std::string(SATVIEW_DJPEG) + " " + options + " -outfile '" + pnmPath + "' '" + jpegPath + "'";
  // djpeg exits with 2 after a warning such as a premature end of file.
  const int status = std::system(command.c_str());
  const bool ran = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
  TPicture out = ran ? ReadPnm(pnmPath) : TPicture{};
  std::remove(jpegPath.c_str());
  std::remove(pnmPath.c_str());
  return out;
}

// Sets the display depth for one test and puts the default back.
struct DisplayBits {
  explicit DisplayBits(int bits) { SetDisplayBitsPerPixel(bits); }
  // Runs also when an ASSERT leaves the test early or an exception passes through, so later tests
  // do not inherit the changed depth.
  ~DisplayBits() { SetDisplayBitsPerPixel(32); }
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(JpegImageTest, LoadReadsHeaderOnly) {
  // The sides 37 and 19 are not multiples of the 8-pixel block, so a size rounded up to whole
  // blocks would show here.
  const struct {
    const char* name;
    TFixtureParams params;
    bool grayscale;
    bool progressive;
  } cases[] = {
      {"baseline colour", {TKind::Colour, 256, 256, false}, false, false},
      {"progressive colour", {TKind::Colour, 256, 256, true}, false, true},
      {"baseline grey", {TKind::Grey, 256, 256, false}, true, false},
      {"progressive grey", {TKind::Grey, 256, 256, true}, true, true},
      {"odd sizes", {TKind::Colour, 37, 19, false}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Encode(c.params);
    ASSERT_FALSE(bytes.empty());
    TJPEGImage image;
    Load(image, bytes);
    EXPECT_FALSE(image.Empty());
    EXPECT_EQ(image.Width(), c.params.Width);
    EXPECT_EQ(image.Height(), c.params.Height);
    EXPECT_EQ(image.Grayscale(), c.grayscale);
    EXPECT_EQ(image.ProgressiveEncoding(), c.progressive);
  }
}

TEST(JpegImageTest, LoadTakesBytesFromStreamPositionToEnd) {
  const std::vector<uint8_t> jpeg = Encode({TKind::Colour, 40, 30, false});
  ASSERT_FALSE(jpeg.empty());
  TMemoryStream stream;
  stream.Write("<junk>", 6);
  stream.Write(jpeg.data(), jpeg.size());
  stream.SetPosition(6);
  TJPEGImage image;
  image.LoadFromStream(stream);
  EXPECT_EQ(image.Width(), 40);
  EXPECT_EQ(Draw(image).Pixels, Decode(jpeg).Pixels);
}

TEST(JpegImageTest, DecodeMatchesLibjpegReferenceDecoder) {
  constexpr const char* kTrueColour = "-dct float -ppm";
  // Grey pictures are held to this palette output even at 32 bits, colour ones only on an 8-bit
  // display.
  constexpr const char* kPalette = "-dct float -colors 236 -dither fs -ppm";
  const struct {
    const char* name;
    TFixtureParams params;
    bool truncated;  // block smoothing shows only where coefficients are partly known
    int displayBits;
    const char* djpegOptions;
  } cases[] = {
      {"baseline colour", {TKind::Colour, 256, 256, false}, false, 32, kTrueColour},
      {"progressive colour", {TKind::Colour, 256, 256, true}, false, 32, kTrueColour},
      {"truncated progressive colour", {TKind::Colour, 256, 256, true}, true, 32, kTrueColour},
      {"odd-sized colour", {TKind::Colour, 37, 19, true}, false, 32, kTrueColour},
      {"baseline grey", {TKind::Grey, 256, 256, false}, false, 32, kPalette},
      {"truncated progressive grey", {TKind::Grey, 256, 256, true}, true, 32, kPalette},
      {"colour, 8-bit display", {TKind::Colour, 256, 256, false}, false, 8, kPalette},
      {"progressive colour, 8-bit display", {TKind::Colour, 256, 256, true}, false, 8, kPalette},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Encode(c.params);
    // Multiplying first matters, as 3 / 10 alone is 0 in integers. A failed Encode stays empty
    // here, so the next assertion still catches it.
    if (c.truncated) bytes.resize(bytes.size() * 3 / 10);  // before the last refinement scans
    ASSERT_FALSE(bytes.empty());
    const TPicture expected = DecodeWithDjpeg(bytes, c.djpegOptions);
    // Also catches a djpeg run that failed, since its picture has width 0.
    ASSERT_EQ(expected.Width, c.params.Width);
    ASSERT_EQ(expected.Height, c.params.Height);
    DisplayBits bits(c.displayBits);
    const TPicture actual = Decode(bytes);
    ASSERT_EQ(actual.Width, expected.Width);
    ASSERT_EQ(actual.Height, expected.Height);
    int mismatches = 0;
    // Every mismatch is counted but only the first three are printed. Index 300 at width 256 is
    // reported as pixel 44,1.
    for (size_t i = 0; i < expected.Pixels.size(); ++i)
      if (actual.Pixels[i] != expected.Pixels[i] && ++mismatches <= 3)
        ADD_FAILURE() << "pixel " << i % expected.Width << "," << i / expected.Width << ": " << std::hex
                      << actual.Pixels[i] << " instead of " << expected.Pixels[i];
    EXPECT_EQ(mismatches, 0);
  }
}

// The empty body is the one case that loads without error and fails at the draw. A failed Encode
// in the CMYK or YCCK row would therefore be reported as "load succeeded" instead of passing
// unnoticed.
TEST(JpegImageTest, FatalErrorsRaiseLibjpegMessageCode) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool failsOnLoad;
    int code;
  } cases[] = {
      {"HTML page", Bytes("<html><body>404 Not Found</body></html>"), true, 53},
      {"empty body", {}, false, 42},
      {"start-of-image marker only", {0xFF, 0xD8}, true, JERR_NO_IMAGE},
      {"CMYK", Encode({TKind::Cmyk, 64, 64, false}), true, JERR_CONVERSION_NOTIMPL},
      {"YCCK", Encode({TKind::Ycck, 64, 64, true}), true, JERR_CONVERSION_NOTIMPL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TJPEGImage image;
    try {
      Load(image, c.bytes);
      ASSERT_FALSE(c.failsOnLoad) << "load succeeded";
      TBitmap dest;
      dest.SetWidth(8);
      dest.SetHeight(8);
      image.DrawOnto(dest, 0, 0);
      ADD_FAILURE() << "draw succeeded";
    } catch (const EJPEG& e) {
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(std::string(e.what()), "Erreur JPEG #" + std::to_string(c.code));
      if (c.failsOnLoad) {
        EXPECT_TRUE(image.Empty());
        EXPECT_EQ(image.Width(), 0);
      }
    }
  }
}

// 2048 x 2048 is 4194304 pixels and passes, while one more column makes 4196352 and is refused.
// 65500 x 64 is 4192000, so a long side alone is no reason to refuse. 60000 x 60000 is 3600000000,
// more than a signed 32-bit integer holds, so a product computed in one could slip under the
// limit.
TEST(JpegImageTest, PixelCountIsBoundedAtLoad) {
  const struct {
    int width;
    int height;
    bool refused;
  } cases[] = {{2048, 2048, false}, {2049, 2048, true}, {65500, 64, false},
               {64, 65500, false},  {65500, 65, true},  {60000, 60000, true}};
  const std::vector<uint8_t> progressive = Encode({TKind::Colour, 64, 64, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<uint8_t> bytes = progressive;
    // Only the header changes; the scans are still those of a 64 x 64 picture, so these files are
    // loaded but not drawn.
    jpegfixtures::SetFrameSize(bytes, c.width, c.height);
    TJPEGImage image;
    try {
      Load(image, bytes);
      EXPECT_FALSE(c.refused) << "load succeeded";
      EXPECT_EQ(image.Width(), c.width);
    } catch (const EJPEG& e) {
      EXPECT_TRUE(c.refused) << e.what();
      EXPECT_EQ(e.Code(), JERR_IMAGE_TOO_BIG);
    }
  }
}

// Baseline scans store blocks from top to bottom, so losing half the bytes loses the lower rows.
// For height 120, rows 0 to 14 must equal the full decode and rows 90 to 119 must be grey. The
// rows between are left unchecked, because where the cut falls depends on how well each part
// compressed.
TEST(JpegImageTest, TruncatedBodyDecodesMissingPartMidGrey) {
  const struct {
    const char* name;
    TFixtureParams params;
    int displayBits;
  } cases[] = {
      {"baseline colour", {TKind::Colour, 256, 256, false}, 32},
      {"odd-sized colour", {TKind::Colour, 200, 120, false}, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayBits bits(c.displayBits);
    const std::vector<uint8_t> whole = Encode(c.params);
    ASSERT_FALSE(whole.empty());
    const std::vector<uint8_t> half(whole.begin(),
                                    whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const TPicture full = Decode(whole);
    const TPicture cut = Decode(half);
    ASSERT_EQ(cut.Width, c.params.Width);
    ASSERT_EQ(cut.Height, c.params.Height);
    // The first rows arrived whole; the last quarter arrived not at all.
    for (int y = 0; y < c.params.Height / 8; ++y)
      for (int x = 0; x < c.params.Width; ++x) ASSERT_EQ(cut.At(x, y), full.At(x, y)) << x << "," << y;
    for (int y = c.params.Height * 3 / 4; y < c.params.Height; ++y)
      for (int x = 0; x < c.params.Width; ++x) ASSERT_EQ(cut.At(x, y), kMidGrey) << x << "," << y;
  }
}

TEST(JpegImageTest, ScanCountIsBounded) {
  const std::vector<uint8_t> progressive = Encode({TKind::Colour, 64, 64, true});
  ASSERT_FALSE(progressive.empty());
  const struct {
    int extraScans;
    bool refused;
  } cases[] = {{20, false}, {1500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extraScans);
    TJPEGImage image;
    // Load must succeed even with 1500 extra scans, as the limit is applied only when the picture
    // is decoded for drawing.
    Load(image, jpegfixtures::RepeatLastScan(progressive, c.extraScans));
    ASSERT_EQ(image.Width(), 64);
    try {
      Draw(image);
      EXPECT_FALSE(c.refused) << "draw succeeded";
    } catch (const EJPEG& e) {
      EXPECT_TRUE(c.refused) << e.what();
      EXPECT_EQ(e.Code(), JERR_BAD_PROGRESSION);
    }
  }
}

TEST(JpegImageTest, ReloadReplacesPictureAndDecodedPixels) {
  const std::vector<uint8_t> first = Encode({TKind::Colour, 32, 32, false, 90});
  // Differs from the first in size, colour and encoding, so anything left over from that picture
  // would show.
  const std::vector<uint8_t> second = Encode({TKind::Grey, 48, 16, true});
  TJPEGImage image;
  Load(image, first);
  // Drawing before the second load matters: it makes the image decode the first picture, whose
  // pixels must not reappear afterwards.
  const TPicture a = Draw(image);
  Load(image, second);
  EXPECT_TRUE(image.Grayscale());
  EXPECT_EQ(Draw(image).Pixels, Decode(second).Pixels);
  // A failed load leaves an empty image, and the next load works again.
  EXPECT_THROW(Load(image, Bytes("<html>")), EJPEG);
  // The last good picture was grey, so the Grayscale check below shows that a failed load clears
  // the old properties too.
  EXPECT_TRUE(image.Empty());
  EXPECT_FALSE(image.Grayscale());
  Load(image, first);
  EXPECT_EQ(Draw(image).Pixels, a.Pixels);
}

TEST(JpegImageTest, DrawsAtPointClippedToDestination) {
  const std::vector<uint8_t> bytes = Encode({TKind::Colour, 64, 64, false});
  const TPicture tile = Decode(bytes);
  TJPEGImage image;
  Load(image, bytes);

  TBitmap none;
  image.DrawOnto(none, 0, 0);  // decodes, draws nothing
  EXPECT_TRUE(none.Empty());

  TBitmap dest;
  dest.SetWidth(50);
  dest.SetHeight(50);
  // The 64 x 64 tile is cut on the left, right and bottom: destination (0, 20) shows tile pixel
  // (10, 0), and (49, 49) shows (59, 29).
  image.DrawOnto(dest, -10, 20);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) {
      // Rows 0 to 19 lie above the tile and keep the new bitmap's white. Testing y first also
      // keeps At from being given a negative row.
      const uint32_t expected = y < 20 ? TBitmap::kWhite : tile.At(x + 10, y - 20);
      ASSERT_EQ(dest.Pixel(x, y), expected) << x << "," << y;
    }
}

}  // namespace
