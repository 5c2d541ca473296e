/*
 * Turns a description of an image into PNG bytes in a string. EncodeTestPng sets the header,
 * palette and transparency, lays the samples out as rows and lets libpng send its output through
 * Append. SolidTestPng fills in such a description for one colour and uses the same path.
 */
#include "tests/support/TestPng.h"

#include <png.h>

namespace satview::test {
namespace {

void Append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Does nothing but has to exist: given a null flush function, libpng would use its default, which
// treats the I/O pointer as a FILE.
void Flush(png_structp) {}

int Channels(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

std::string EncodeTestPng(const TTestPng& spec) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, Append, Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(spec.Width), static_cast<png_uint_32>(spec.Height),
               spec.BitDepth, spec.ColourType, spec.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const auto& c : spec.Palette) palette.push_back({c[0], c[1], c[2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_color_16 transparent{};
  if (spec.TransparentColour) {
    // libpng reads gray for a grey image and red, green and blue for an RGB one, so the first
    // value goes into both places.
    transparent.gray = (*spec.TransparentColour)[0];
    transparent.red = (*spec.TransparentColour)[0];
    transparent.green = (*spec.TransparentColour)[1];
    transparent.blue = (*spec.TransparentColour)[2];
  }
  if (!spec.PaletteAlpha.empty() || spec.TransparentColour)
    png_set_tRNS(png, info, spec.PaletteAlpha.empty() ? nullptr : spec.PaletteAlpha.data(),
                 static_cast<int>(spec.PaletteAlpha.size()), spec.TransparentColour ? &transparent : nullptr);
  // Writes the chunks that precede the pixels, so the palette and transparency must be set by now.
  png_write_info(png, info);
  // One byte per sample below 8 bits, which png_set_packing packs.
  if (spec.BitDepth < 8) png_set_packing(png);

  const int channels = Channels(spec.ColourType);
  const size_t perRow = static_cast<size_t>(spec.Width) * channels;
  const size_t bytesPerSample = spec.BitDepth == 16 ? 2 : 1;
  std::vector<uint8_t> rows(perRow * bytesPerSample * spec.Height);
  // spec.Samples must hold at least Width * Height * channels values; the count is not checked
  // here.
  for (size_t i = 0; i < perRow * spec.Height; ++i) {
    if (bytesPerSample == 2) {
      // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
      rows[2 * i] = static_cast<uint8_t>(spec.Samples[i] >> 8);
      rows[2 * i + 1] = static_cast<uint8_t>(spec.Samples[i]);
    } else {
      rows[i] = static_cast<uint8_t>(spec.Samples[i]);
    }
  }
  std::vector<png_bytep> pointers;
  // The pointers stay valid because rows is no longer resized. For 16-bit RGBA of width 5, perRow
  // is 20 and rows start 40 bytes apart.
  for (int y = 0; y < spec.Height; ++y) pointers.push_back(rows.data() + perRow * bytesPerSample * y);
  // Takes the whole image at once, which lets libpng make the seven Adam7 passes itself when
  // interlacing is on.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string SolidTestPng(int side, uint32_t rgb) {
  TTestPng png;
  png.Width = png.Height = side;
  png.Samples.reserve(static_cast<size_t>(side) * side * 3);
  // Relies on the defaults of TTestPng, 8-bit RGB. The colour 0x102030 adds 0x10, 0x20, 0x30 for
  // each pixel, so side 2 gives 12 samples.
  for (int i = 0; i < side * side; ++i)
    for (int shift : {16, 8, 0}) png.Samples.push_back(static_cast<uint16_t>((rgb >> shift) & 0xff));
  return EncodeTestPng(png);
}

}  // namespace satview::test
