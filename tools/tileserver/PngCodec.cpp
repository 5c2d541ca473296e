#include "tools/tileserver/PngCodec.h"

#include <png.h>

#include <csetjmp>
#include <vector>

#include "tools/tileserver/JpegCodec.h"

namespace {

// The io pointer is the output string registered in WriteRows; pieces arrive in file order.
void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// A null flush function would make libpng use its default, which treats the io pointer as a FILE.
void FlushNothing(png_structp) {}

// Frees the writer on every path out of EncodePng.
struct TPngWriter {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  // Accepts null members, so it also serves when creating either struct failed.
  ~TPngWriter() { png_destroy_write_struct(&Png, &Info); }
};

// The one setjmp site: libpng longjmps here on error. Every local that lives
// across setjmp is a pointer or an int, so the jump skips no destructor.
bool WriteRows(TPngWriter& writer, const TRgbImage& image, png_bytep* rows, std::string* out) {
  if (setjmp(png_jmpbuf(writer.Png))) return false;
  png_set_write_fn(writer.Png, out, AppendToString, FlushNothing);
  png_set_IHDR(writer.Png, writer.Info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height),
               8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer.Png, writer.Info);
  png_write_image(writer.Png, rows);
  png_write_end(writer.Png, nullptr);
  return true;
}

}  // namespace

std::string EncodePng(const TRgbImage& image) {
  if (image.Width <= 0 || image.Height <= 0) throw EImageError("cannot encode an empty picture as PNG");
  TPngWriter writer;
  writer.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (writer.Png == nullptr) throw EImageError("cannot start the PNG encoder");
  writer.Info = png_create_info_struct(writer.Png);
  if (writer.Info == nullptr) throw EImageError("cannot start the PNG encoder");
  std::vector<png_bytep> rows(static_cast<size_t>(image.Height));
  for (int y = 0; y < image.Height; ++y) rows[y] = const_cast<png_bytep>(image.At(0, y));
  std::string out;
  if (!WriteRows(writer, image, rows.data(), &out)) throw EImageError("the PNG encoder failed");
  return out;
}
