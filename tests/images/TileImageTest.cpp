/*
 * Checks that TTileImage chooses its decoder by the bytes of the body: a full PNG signature leads
 * to the PNG decoder, and anything else must behave just as TJPEGImage does on the same bytes.
 * Load feeds a body through a stream, Draw reads the picture back as pixels, and Message joins
 * both into one text for success or failure. The last test loads two bodies into one object to see
 * that nothing of the first survives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Errors.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"
#include "platform/PngImage.h"
#include "platform/TileImage.h"
#include "tests/support/TestJpeg.h"
#include "tests/support/TestPng.h"

using namespace satview;

namespace {

using satview::test::EncodeTestJpeg;
using satview::test::EncodeTestPng;
using satview::test::TTestPng;

// The bytes in before are put ahead of the stream position, so a loader that rewinds to 0 would
// read them and fail. After a successful load the position must be at the end of the stream.
void Load(TTileImage& image, const std::string& bytes, const std::string& before = "") {
  TMemoryStream stream;
  stream.Write(before.data(), before.size());
  stream.Write(bytes.data(), bytes.size());
  stream.SetPosition(static_cast<int64_t>(before.size()));
  image.LoadFromStream(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
}

std::vector<uint32_t> Draw(TGraphic& image) {
  TBitmap bitmap;
  bitmap.SetWidth(image.Width());
  bitmap.SetHeight(image.Height());
  image.DrawOnto(bitmap, 0, 0);
  std::vector<uint32_t> out;
  for (int y = 0; y < bitmap.Height(); ++y)
    out.insert(out.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width());
  return out;
}

// Each pixel holds the bytes 5y, 3x and x. At the far corner of 40 x 30 these are 145, 117 and 39,
// so no byte overflows into the next.
std::string Jpeg(int width, int height) {
  return EncodeTestJpeg(width, height,
                        [](int x, int y) { return static_cast<uint32_t>(x * 0x0301 + y * 0x050000); });
}

// Pixel i is red i % 256, green 0 and blue 255. With alpha 255 the first two therefore come out as
// 0xFF0000FF and 0xFF0100FF, and with alpha 0 every pixel turns white.
std::string Png(int width, int height, uint16_t alpha) {
  TTestPng png;
  png.Width = width;
  png.Height = height;
  png.ColourType = 6;
  for (int i = 0; i < width * height; ++i) {
    png.Samples.insert(png.Samples.end(), {static_cast<uint16_t>(i % 256), 0, 255, alpha});
  }
  return EncodeTestPng(png);
}

std::string Message(TTileImage& image, const std::string& bytes) {
  try {
    // Loading and drawing share one try block, so an error counts the same whether it appears at
    // once or only when the picture is drawn.
    Load(image, bytes);
    Draw(image);
  } catch (const Exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(TileImageTest, AnyBodyButPngBehavesAsTheJpegImage) {
  const std::string jpeg = Jpeg(40, 30);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"JPEG", jpeg},
      {"JPEG cut short", jpeg.substr(0, jpeg.size() / 2)},
      {"HTML page", "<html><body>404 Not Found</body></html>"},
      {"empty body", ""},
      {"PNG signature cut short", std::string("\x89PNG\r\n\x1a", 7)},
      {"PNG signature one byte off", std::string("\x89PNG\r\n\x1a\x0b", 8) + Png(2, 2, 255).substr(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expectation is taken from TJPEGImage at run time, so a row such as the JPEG cut short
    // need not say whether it draws or fails.
    TJPEGImage reference;
    std::string expectedMessage = "no error";
    std::vector<uint32_t> expectedPixels;
    try {
      TMemoryStream stream;
      stream.Write(c.bytes.data(), c.bytes.size());
      stream.SetPosition(0);
      reference.LoadFromStream(stream);
      expectedPixels = Draw(reference);
    } catch (const Exception& e) {
      expectedMessage = e.what();
    }
    TTileImage image;
    EXPECT_EQ(Message(image, c.bytes), expectedMessage);
    EXPECT_FALSE(image.IsPng());
    if (expectedMessage == "no error") {
      EXPECT_EQ(Draw(image), expectedPixels);
    }
  }
  TTileImage image;
  // Fixed texts for two cases, since the comparison above would still hold if both classes changed
  // their messages together.
  EXPECT_EQ(Message(image, "<html></html>"), "Erreur JPEG #53");
  EXPECT_EQ(Message(image, ""), "Erreur JPEG #42");
}

TEST(TileImageTest, PngBodyIsDecodedOnWhite) {
  TTileImage image;
  Load(image, Png(3, 2, 0), "junk before the position");
  EXPECT_TRUE(image.IsPng());
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(image.Height(), 2);
  EXPECT_EQ(Draw(image), std::vector<uint32_t>(6, 0xFFFFFFFFu));
  Load(image, Png(2, 1, 255));
  EXPECT_EQ(Draw(image), (std::vector<uint32_t>{0xFF0000FFu, 0xFF0100FFu}));
}

// Whatever the previous tile was, a failed load never leaves it to be drawn.
TEST(TileImageTest, LoadingReplacesThePreviousPicture) {
  const std::string jpeg = Jpeg(16, 8);
  const std::string png = Png(5, 4, 255);
  // Takes away the 12-byte IEND chunk and 8 bytes of the chunk before it. The signature stays, so
  // the body is still treated as a PNG.
  const std::string broken = png.substr(0, png.size() - 20);
  const struct {
    const char* name;
    std::string first, second;
    int width, height;
    bool png;
    const char* message;
  } cases[] = {
      {"JPEG then PNG", jpeg, png, 5, 4, true, "no error"},
      {"PNG then JPEG", png, jpeg, 16, 8, false, "no error"},
      {"JPEG then broken PNG", jpeg, broken, 0, 0, false, "PNG error: the data ends early"},
      {"PNG then broken PNG", png, broken, 0, 0, false, "PNG error: the data ends early"},
      {"PNG then HTML", png, "<html>", 0, 0, false, "Erreur JPEG #53"},
      {"PNG then oversize PNG", png, Png(2049, 1, 255), 0, 0, false,
       "PNG error: the image is 2049 x 1 pixels, more than 2048 x 2048"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTileImage image;
    Load(image, c.first);
    // The first picture must really be there, or a width of 0 after the second load would prove
    // nothing.
    ASSERT_GT(image.Width(), 0);
    EXPECT_EQ(Message(image, c.second), c.message);
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    EXPECT_EQ(image.IsPng(), c.png);
    TBitmap canvas;
    canvas.SetWidth(20);
    canvas.SetHeight(20);
    // After a failed load, drawing may raise EJPEG or draw nothing; both are accepted, and any
    // other exception fails the test.
    try {
      image.DrawOnto(canvas, 0, 0);
    } catch (const EJPEG&) {
    }
    if (c.width == 0) {
      // The first PNG has an opaque blue pixel in this corner and the JPEG a near-black one, so a
      // leftover picture would show.
      EXPECT_EQ(canvas.Pixel(0, 0), TBitmap::kWhite);
    }
  }
}

}  // namespace
