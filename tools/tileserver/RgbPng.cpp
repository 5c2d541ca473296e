/*
 * Converts between PNG files and RGB pictures in memory with libpng. Encoding uses the classic
 * write interface: the rows are prepared first, then written under RunPngGuarded, with the output
 * appended to a string. Reading uses the simplified png_image interface, which reports errors by
 * return value and so needs no guard. PngSize stops after the header, while DecodePngOnWhite
 * checks the size there and then decodes. Failures are raised as EImageError.
 */
#include "tools/tileserver/RgbPng.h"

#include <png.h>

#include <algorithm>
#include <vector>

#include "platform/PngErrorGuard.h"
#include "tools/tileserver/RgbJpeg.h"

namespace tileserver {

using namespace satview;

namespace {

void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// A string has nothing to flush, but a null callback would make libpng fall back to its default,
// which treats the io pointer as a FILE.
void FlushNothing(png_structp) {}

// Frees the writer on every path out of EncodeRgbAsPng.
struct TPngWriter {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  // Also runs when creating either struct failed; libpng accepts the null pointers left in that
  // case.
  ~TPngWriter() { png_destroy_write_struct(&Png, &Info); }
};

struct TWrite {
  TPngWriter* Writer;
  const TRgbImage* Image;
  png_bytep* Rows;
  std::string* Out;
};

// Runs under RunPngGuarded: only pointers and plain values live here, so a
// longjmp out of libpng skips no destructor.
void WriteRows(TWrite& w) {
  png_set_write_fn(w.Writer->Png, w.Out, AppendToString, FlushNothing);
  png_set_IHDR(w.Writer->Png, w.Writer->Info, static_cast<png_uint_32>(w.Image->Width),
               static_cast<png_uint_32>(w.Image->Height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.Writer->Png, w.Writer->Info);
  png_write_image(w.Writer->Png, w.Rows);
  png_write_end(w.Writer->Png, nullptr);
}

}  // namespace

std::string EncodeRgbAsPng(const TRgbImage& image) {
  if (image.Width <= 0 || image.Height <= 0) throw EImageError("cannot encode an empty picture as PNG");
  TPngWriter writer;
  writer.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (writer.Png == nullptr) throw EImageError("cannot start the PNG encoder");
  writer.Info = png_create_info_struct(writer.Png);
  if (writer.Info == nullptr) throw EImageError("cannot start the PNG encoder");
  std::vector<png_bytep> rows(static_cast<size_t>(image.Height));
  // The row pointers refer straight into the picture. The const_cast only satisfies libpng's
  // signature, as writing does not change the rows.
  for (int y = 0; y < image.Height; ++y) rows[y] = const_cast<png_bytep>(image.At(0, y));
  std::string out;
  // The row table and the string belong to this frame, not to WriteRows, so a longjmp leaves their
  // destructors to run normally.
  TWrite write{&writer, &image, rows.data(), &out};
  if (!RunPngGuarded(writer.Png, WriteRows, write)) throw EImageError("the PNG encoder failed");
  return out;
}

std::pair<int, int> PngSize(const std::string& data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
    throw EImageError(std::string("not a readable PNG: ") + image.message);
  // Capped at 1073741824 so that the unsigned value fits an int: a declared width of 3000000000
  // would come back as that cap.
  const std::pair<int, int> size{static_cast<int>(std::min<png_uint_32>(image.width, 1u << 30)),
                                 static_cast<int>(std::min<png_uint_32>(image.height, 1u << 30))};
  // Without png_image_finish_read, which releases the reader itself, this has to be done by hand.
  png_image_free(&image);
  return size;
}

TRgbImage DecodePngOnWhite(const std::string& data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
    throw EImageError(std::string("not a readable PNG: ") + image.message);
  // Tiles are small; a bigger picture is refused before any memory is taken.
  if (image.width == 0 || image.height == 0 || image.width > kMaxPngSide || image.height > kMaxPngSide) {
    png_image_free(&image);
    throw EImageError("a PNG tile must be at most " + std::to_string(kMaxPngSide) + " pixels a side");
  }
  // Set between the two calls: beginning the read fills in the file's own format, and finishing it
  // converts to the one found here. RGB without alpha is what makes the background colour count.
  image.format = PNG_FORMAT_RGB;
  TRgbImage pixels(static_cast<int>(image.width), static_cast<int>(image.height));
  // Transparent parts are laid on white, as the other sources draw outside
  // their imagery.
  png_color white{255, 255, 255};
  // A row stride of 0 means tightly packed rows, which is how TRgbImage stores them. With a null
  // background, transparent pixels would be blended with the buffer's zeroed contents and come out
  // dark.
  if (!png_image_finish_read(&image, &white, pixels.Pixels.data(), 0, nullptr))
    throw EImageError(std::string("a damaged PNG: ") + image.message);
  return pixels;
}

}  // namespace tileserver
