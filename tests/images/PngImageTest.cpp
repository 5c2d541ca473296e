/*
 * Checks DecodePng in four ways: against netpbm run on the same bytes, against single pixels
 * worked out by hand, at the size limit, and on damaged files. Make turns a fixture row into
 * samples, EncodeTestPng turns those into file bytes, and Decode or ReadPnm turns the bytes back
 * into a TPicture, so both decoders are compared in one pixel format. The refusal tests patch
 * finished files at fixed byte offsets and repair the chunk CRC wherever the CRC itself is not
 * what is tested. DecodeError reduces each of those attempts to a text that can be compared.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/Graphics.h"
#include "platform/PngImage.h"
#include "tests/support/TestPng.h"

using namespace satview;

namespace {

using satview::test::EncodeTestPng;
using satview::test::TTestPng;

// The colour type codes as IHDR stores them. They are bit sums: 1 for a palette, 2 for colour, 4
// for alpha, so RGBA is 2 + 4 = 6.
constexpr int kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;

// A flat copy of a picture, rows from the top down, so pixel (x, y) is at y * Width + x. A default
// one, 0 x 0 without pixels, is how the netpbm helpers report failure.
struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;
};

TPicture FromBitmap(const TBitmap& bitmap) {
  TPicture out{bitmap.Width(), bitmap.Height(), {}};
  // ScanLine is asked for each row, so the copy does not rely on rows lying next to each other in
  // memory.
  for (int y = 0; y < out.Height; ++y)
    out.Pixels.insert(out.Pixels.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + out.Width);
  return out;
}

// An EPNG is not caught here. It ends the test as a failure, which suits inputs that must decode.
TPicture Decode(const std::string& png) {
  return FromBitmap(*DecodePng(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
}

// Only EPNG becomes a text, so an exception of another type still fails the test. "no error" lacks
// the "PNG error: " prefix and cannot be taken for a refusal.
std::string DecodeError(const std::string& bytes) {
  try {
    DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  } catch (const EPNG& e) {
    return e.what();
  }
  return "no error";
}

// Reads a binary PGM or PPM with maxval 255 into 0xFFRRGGBB pixels.
TPicture ReadPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  TPicture out;
  in >> magic >> out.Width >> out.Height >> maxval;
  // Exactly one whitespace byte separates maxval from the raster. Skipping whitespace in general
  // would also eat leading pixels whose value happens to be 10 or 32.
  in.get();
  if (!in || (magic != "P5" && magic != "P6") || maxval != 255) return {};
  const int channels = magic == "P6" ? 3 : 1;
  std::vector<unsigned char> raw(static_cast<size_t>(out.Width) * out.Height * channels);
  in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  if (!in) return {};
  for (size_t i = 0; i < raw.size(); i += channels) {
    // channels / 3 is 0 for grey and 1 for RGB, so a grey byte is read three times and an RGB
    // triple byte by byte.
    const uint32_t r = raw[i], g = raw[i + channels / 3], b = raw[i + 2 * (channels / 3)];
    out.Pixels.push_back(0xFF000000u | r << 16 | g << 8 | b);
  }
  return out;
}

// netpbm's decoder, run on the same bytes.
TPicture DecodeWithNetpbm(const std::string& png) {
  // Together with the process id, the counter gives each call its own files, even when several
  // test processes share the temporary directory.
  static int counter = 0;
  const std::string base =
      testing::TempDir() + "png_reference_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  const std::string pngPath = base + ".png", pnmPath = base + ".pnm";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the shell command opens it.
  std::ofstream(pngPath, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  // The first program blends alpha onto white, as DecodePng is expected to do. The second brings
  // each depth to maxval 255, the only one ReadPnm accepts.
  const std::string command = std::string(SATVIEW_PNGTOPNM) + " -mix -background white '" + pngPath + "' | " +
                              SATVIEW_PAMDEPTH + " -quiet 255 > '" + pnmPath + "'";
  const int status = std::system(command.c_str());
  // A command that fails or is killed gives an empty picture, which the caller's check for width
  // 61 then reports.
  TPicture out = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReadPnm(pnmPath) : TPicture{};
  std::remove(pngPath.c_str());
  std::remove(pnmPath.c_str());
  return out;
}

// Samples that reach both ends of the range often and everything between.
uint16_t Sample(size_t i, int bits) {
  // The hash depends on i alone, so each run sees the same picture. Its low three bits choose the
  // case: one value in eight gives 0, one gives the maximum, and the rest take their sample from
  // the bits above those three. For i = 0 the hash stays 0, so the first sample is 0 at any depth.
  const uint32_t max = (1u << bits) - 1;
  uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  switch (h % 8) {
    case 0:
      return 0;
    case 1:
      return static_cast<uint16_t>(max);
    default:
      return static_cast<uint16_t>((h >> 3) & max);
  }
}

// A palette picture has one channel, because its sample is an index and not a colour.
int ChannelsOf(int colourType) {
  return colourType == kGreyAlpha ? 2 : colourType == kRgb ? 3 : colourType == kRgba ? 4 : 1;
}

// One row of the table below. The rows are filled by position, so the order of these fields must
// not change without them.
struct TFixture {
  const char* name;
  int colourType;
  int bitDepth;
  bool interlaced = false;
  int paletteSize = 0;
  int paletteAlpha = 0;  // entries with an opacity in tRNS
  bool transparentColour = false;
};

// The default width is odd on purpose for packed depths: 61 pixels at 1 bit fill 7 bytes and 5
// bits of an eighth, so the unused bits at the end of a row are exercised too.
TTestPng Make(const TFixture& f, int width = 61, int height = 37) {
  TTestPng png;
  png.Width = width;
  png.Height = height;
  png.ColourType = f.colourType;
  png.BitDepth = f.bitDepth;
  png.Interlaced = f.interlaced;
  const size_t count = static_cast<size_t>(width) * height * ChannelsOf(f.colourType);
  // Palette indices are an 8-bit sample modulo the palette size, so they stay inside the palette:
  // with 3 entries at 2 bits, index 3 does not occur.
  for (size_t i = 0; i < count; ++i)
    png.Samples.push_back(f.paletteSize > 0 ? static_cast<uint16_t>(Sample(i, 8) % f.paletteSize)
                                            : Sample(i, f.bitDepth));
  for (int k = 0; k < f.paletteSize; ++k)
    png.Palette.push_back({static_cast<uint8_t>(Sample(1000 + 3 * k, 8)),
                           static_cast<uint8_t>(Sample(1001 + 3 * k, 8)),
                           static_cast<uint8_t>(Sample(1002 + 3 * k, 8))});
  // There may be fewer opacities than palette entries. With 200 entries and 77 opacities, the last
  // 123 entries count as opaque.
  for (int k = 0; k < f.paletteAlpha; ++k)
    png.PaletteAlpha.push_back(static_cast<uint8_t>(Sample(5000 + k, 8)));
  if (f.transparentColour) {
    // A colour that occurs in the picture, so that some pixels vanish.
    png.TransparentColour = {png.Samples[0], png.Samples[f.colourType == kRgb ? 1 : 0],
                             png.Samples[f.colourType == kRgb ? 2 : 0]};
  }
  return png;
}

const TFixture kFixtures[] = {
    {"grey 1-bit", kGrey, 1},
    {"grey 2-bit", kGrey, 2},
    {"grey 4-bit", kGrey, 4},
    {"grey 8-bit", kGrey, 8},
    {"grey 16-bit", kGrey, 16},
    {"grey 8-bit with tRNS", kGrey, 8, false, 0, 0, true},
    {"grey 2-bit with tRNS", kGrey, 2, false, 0, 0, true},
    {"grey 16-bit with tRNS", kGrey, 16, false, 0, 0, true},
    {"grey + alpha 8-bit", kGreyAlpha, 8},
    {"grey + alpha 16-bit", kGreyAlpha, 16},
    {"RGB 8-bit", kRgb, 8},
    {"RGB 16-bit", kRgb, 16},
    // RGB with a tRNS colour is left out: netpbm 11 makes black transparent
    // instead of the colour the chunk names. The single-pixel table covers it.
    {"RGBA 8-bit", kRgba, 8},
    {"RGBA 16-bit", kRgba, 16},
    {"palette 8-bit", kPalette, 8, false, 256},
    {"palette 8-bit, short palette, tRNS for some entries", kPalette, 8, false, 200, 77},
    {"palette 1-bit with tRNS", kPalette, 1, false, 2, 2},
    {"palette 2-bit", kPalette, 2, false, 3},
    {"palette 4-bit with tRNS", kPalette, 4, false, 16, 9},
    {"interlaced RGBA 8-bit", kRgba, 8, true},
    {"interlaced grey + alpha 16-bit", kGreyAlpha, 16, true},
    {"interlaced palette 2-bit with tRNS", kPalette, 2, true, 4, 3},
    {"interlaced grey 1-bit", kGrey, 1, true},
};

TEST(PngImageTest, EveryColourTypeMatchesTheReferenceDecoder) {
  for (const TFixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string png = EncodeTestPng(Make(f));
    ASSERT_TRUE(HasPngSignature(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    const TPicture expected = DecodeWithNetpbm(png);
    // The reference is checked first, so a netpbm failure shows up here and is not mistaken for a
    // decoder mismatch.
    ASSERT_EQ(expected.Width, 61);
    ASSERT_EQ(expected.Height, 37);
    const TPicture actual = Decode(png);
    ASSERT_EQ(actual.Width, expected.Width);
    ASSERT_EQ(actual.Height, expected.Height);
    int mismatches = 0;
    // Equal sides were asserted above, so one index fits both pictures. Every mismatch is counted,
    // but only the first three are printed.
    for (size_t i = 0; i < expected.Pixels.size(); ++i)
      if (actual.Pixels[i] != expected.Pixels[i] && ++mismatches <= 3)
        ADD_FAILURE() << "pixel " << i % expected.Width << "," << i / expected.Width << ": " << std::hex
                      << actual.Pixels[i] << " instead of " << expected.Pixels[i];
    EXPECT_EQ(mismatches, 0);
  }
}

// The compositing on white worked out by hand for single pixels, apart from
// any other decoder: out = (c * a + m * (m - a) + m / 2) / m.
TEST(PngImageTest, CompositesOnWhiteWithRoundingToNearest) {
  // A 16-bit result comes down to 8 bits by dividing by 257 and rounding: 0x8080 is 128 * 257
  // exactly, while 0x0080 gives 0.498 and so 0. The tRNS rows that are one low byte off need the
  // comparison at full depth: blue 2 and blue 3 both become 0 in 8 bits, yet only the first is
  // transparent.
  const struct {
    const char* name;
    int colourType;
    int bitDepth;
    std::vector<uint16_t> samples;
    uint32_t pixel;
    std::optional<std::array<uint16_t, 3>> transparent = std::nullopt;
  } cases[] = {
      {"opaque", kRgba, 8, {10, 20, 30, 255}, 0xFF0A141E},
      {"fully transparent", kRgba, 8, {10, 20, 30, 0}, 0xFFFFFFFF},
      {"half: (0 * 128 + 255 * 127 + 127) / 255", kRgba, 8, {0, 0, 0, 128}, 0xFF7F7F7F},
      {"100 at 128 is 177.20, down to 177", kRgba, 8, {100, 100, 100, 128}, 0xFFB1B1B1},
      {"200 at 1 is 254.78, rounds up to 255", kRgba, 8, {200, 200, 200, 1}, 0xFFFFFFFF},
      {"1 at 128 is 127.502, up to 128", kRgba, 8, {1, 1, 1, 128}, 0xFF808080},
      {"grey + alpha", kGreyAlpha, 8, {64, 192}, 0xFF6F6F6F},  // (64*192 + 255*63 + 127)/255 = 111.2
      {"16-bit opaque rounds 0x8080 to 128", kRgba, 16, {0x8080, 0x7F7F, 0x0080, 0xFFFF}, 0xFF807F00},
      {"16-bit 33024 is 128.498, 33025 is 128.502", kRgb, 16, {33024, 33025, 0xFFFF}, 0xFF8081FF},
      {"16-bit half alpha on white", kRgba, 16, {0, 0xFFFF, 0, 0x8000}, 0xFF7FFF7F},  // 32767 -> 127.498
      {"16-bit nearly transparent", kGreyAlpha, 16, {0, 1}, 0xFFFFFFFF},
      {"RGB tRNS colour", kRgb, 8, {0, 4, 133}, 0xFFFFFFFF, std::array<uint16_t, 3>{0, 4, 133}},
      {"RGB tRNS, black not it", kRgb, 8, {0, 0, 0}, 0xFF000000, std::array<uint16_t, 3>{0, 4, 133}},
      {"RGB tRNS, one channel off", kRgb, 8, {0, 4, 132}, 0xFF000484, std::array<uint16_t, 3>{0, 4, 133}},
      {"RGB 16-bit tRNS colour", kRgb, 16, {1, 0xFFFF, 2}, 0xFFFFFFFF, std::array<uint16_t, 3>{1, 0xFFFF, 2}},
      {"RGB 16-bit tRNS, low byte off",
       kRgb,
       16,
       {1, 0xFFFF, 3},
       0xFF00FF00,
       std::array<uint16_t, 3>{1, 0xFFFF, 2}},
      {"grey 16-bit tRNS, low byte off",
       kGrey,
       16,
       {0x0101},
       0xFF010101,
       std::array<uint16_t, 3>{0x0100, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTestPng png;
    png.ColourType = c.colourType;
    png.BitDepth = c.bitDepth;
    png.Samples = c.samples;
    png.TransparentColour = c.transparent;
    const TPicture picture = Decode(EncodeTestPng(png));
    ASSERT_EQ(picture.Pixels.size(), 1u);
    EXPECT_EQ(picture.Pixels[0], c.pixel) << std::hex << picture.Pixels[0];
  }
}

TEST(PngImageTest, SidesUpToTheLimitDecode) {
  for (const auto& [width, height] :
       {std::pair{1, 1}, std::pair{2048, 1}, std::pair{1, 2048}, std::pair{2048, 2048}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    TTestPng png;
    png.Width = width;
    png.Height = height;
    png.ColourType = kGrey;
    png.BitDepth = 8;
    png.Samples.resize(static_cast<size_t>(width) * height, 7);
    // The last pixel differs from the others, so a decoder that stops before the final row or
    // column is noticed. In the 1 x 1 picture it is also the first pixel, hence the size check
    // below.
    png.Samples.back() = 200;
    const TPicture picture = Decode(EncodeTestPng(png));
    EXPECT_EQ(picture.Width, width);
    EXPECT_EQ(picture.Height, height);
    if (picture.Pixels.size() > 1) {
      EXPECT_EQ(picture.Pixels.front(), 0xFF070707u);
    }
    EXPECT_EQ(picture.Pixels.back(), 0xFFC8C8C8u);
  }
}

// The CRC-32 that PNG chunks use, over the bytes from begin up to but not including end. In the
// inner loop, 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the
// polynomial is applied without a branch.
uint32_t Crc32(const std::string& bytes, size_t begin, size_t end) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = begin; i < end; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Overwrites four existing bytes and does not grow the string, so at + 3 must lie inside it. The
// value 2049 becomes 00 00 08 01.
void PutBigEndian32(std::string& bytes, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
}

// A valid small file whose IHDR is then given other sides, with a right CRC,
// so that only the size can be what is refused.
std::string WithSides(uint32_t width, uint32_t height) {
  std::string png = EncodeTestPng(Make({"", kRgb, 8}, 4, 4));
  // After the 8-byte signature and the 4-byte length, the IHDR type stands at 12, the width at 16,
  // the height at 20 and the CRC at 29.
  PutBigEndian32(png, 16, width);
  PutBigEndian32(png, 20, height);
  // This comes last because the CRC covers the type and the data, bytes 12 to 28, including the
  // sides just written.
  PutBigEndian32(png, 29, Crc32(png, 12, 29));
  return png;
}

// Each side has to be compared by itself: 65536 * 65536 wraps to 0 in 32 bits and would pass a
// check of the area. The sides are also expected to be printed unsigned, so 0xFFFFFFFF appears as
// 4294967295.
TEST(PngImageTest, LargerThanTheLimitIsRefusedBeforeDecoding) {
  const struct {
    uint32_t width, height;
    const char* message;
  } cases[] = {
      {2049, 1, "PNG error: the image is 2049 x 1 pixels, more than 2048 x 2048"},
      {1, 2049, "PNG error: the image is 1 x 2049 pixels, more than 2048 x 2048"},
      {65536, 65536, "PNG error: the image is 65536 x 65536 pixels, more than 2048 x 2048"},
      {0x7FFFFFFF, 0x7FFFFFFF,
       "PNG error: the image is 2147483647 x 2147483647 pixels, more than 2048 x 2048"},
      {0xFFFFFFFF, 4, "PNG error: the image is 4294967295 x 4 pixels, more than 2048 x 2048"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(DecodeError(WithSides(c.width, c.height)), c.message);
  }
}

TEST(PngImageTest, BrokenFilesRaiseErrors) {
  const std::string good = EncodeTestPng(Make({"", kRgba, 8}, 16, 16));
  // The offsets below hold only if IDAT follows IHDR directly: its length is at 33, its data
  // starts at 41 and its CRC at 41 + idatLength.
  ASSERT_EQ(good.substr(37, 4), "IDAT");  // IHDR is 25 bytes after the signature
  const uint32_t idatLength = static_cast<uint8_t>(good[33]) << 24 | static_cast<uint8_t>(good[34]) << 16 |
                              static_cast<uint8_t>(good[35]) << 8 | static_cast<uint8_t>(good[36]);
  std::string badCrc = good;
  // Flips one bit of the stored CRC and leaves the data intact, so the checksum is the only thing
  // wrong.
  badCrc[41 + idatLength] ^= 0x40;
  std::string badData = good;
  badData[41] = 0x00;  // the zlib header, with a right CRC
  // With the old CRC this case would stop at the checksum, like the one before, and never reach
  // the zlib header.
  PutBigEndian32(badData, 41 + idatLength, Crc32(badData, 37, 41 + idatLength));
  std::string zeroWidth = WithSides(0, 4);
  std::string badColourType = good;
  // Byte 25 is the colour type, and 5 is not one that PNG defines.
  badColourType[25] = 5;
  PutBigEndian32(badColourType, 29, Crc32(badColourType, 12, 29));
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"signature only", good.substr(0, 8), "PNG error: the data ends early"},
      {"not a PNG", "<html></html>", "PNG error: not a PNG file"},
      {"IDAT CRC", badCrc, "PNG error: IDAT: CRC error"},
      {"bad zlib header", badData, "PNG error: IDAT: incorrect header check"},
      {"zero width", zeroWidth, "PNG error: Invalid IHDR data"},
      {"unknown colour type", badColourType, "PNG error: Invalid IHDR data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeError(c.bytes), c.message);
  }
}

// Every cut of a file, interlaced or not, ends in an error and not a crash
// (the sanitizer build checks the memory side).
TEST(PngImageTest, EveryTruncationRaisesAnError) {
  for (const TFixture& f :
       {TFixture{"RGBA", kRgba, 8}, TFixture{"interlaced palette", kPalette, 4, true, 16, 5}}) {
    SCOPED_TRACE(f.name);
    const std::string png = EncodeTestPng(Make(f, 13, 11));
    // The longest cut lacks only the final byte of the IEND checksum and must still fail.
    for (size_t length = 0; length < png.size(); ++length) {
      SCOPED_TRACE(length);
      // Just the prefix is compared, because the message depends on where the cut falls.
      EXPECT_NE(DecodeError(png.substr(0, length)).find("PNG error: "), std::string::npos);
    }
    // The uncut file decodes, so the errors above come from the cuts and not from the fixture.
    EXPECT_EQ(DecodeError(png), "no error");
  }
}

}  // namespace
