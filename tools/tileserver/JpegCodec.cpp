/*
 * Converts between JPEG bytes and RGB pictures with libjpeg. Both directions zero a state struct,
 * install the error manager and set a guard that releases the library's memory, then call small
 * functions which report failure as false. The message left in the state then becomes an
 * EImageError. Decoding takes two such steps, so that the colour space can be checked and the
 * pixel buffer allocated between them.
 */
#include "tools/tileserver/JpegCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace {

// libjpeg reports fatal errors through error_exit, which must not return. It
// longjmps back to the one small function that called into the library; that
// function turns the failure into a return value, and only plain C++ code
// further up raises the exception.
struct TJpegErrorManager {
  // Must stay the first member: JumpOnError casts the library's pointer to it back to the whole
  // struct.
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

// The message is formatted before the jump, while the library's error details are at hand, and is
// kept in the state for the caller to raise.
void JumpOnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->Message);
  std::longjmp(err->Jump, 1);
}

// Keeps warnings and trace messages off stderr; a warning alone therefore does not make decoding
// fail.
void IgnoreMessage(j_common_ptr, int) {}

void InstallErrorManager(TJpegErrorManager& err) {
  jpeg_std_error(&err.Pub);
  err.Pub.error_exit = JumpOnError;
  err.Pub.emit_message = IgnoreMessage;
  err.Message[0] = '\0';
}

// Lives in the caller of the setjmp functions, so it outlasts a jump and the guard can still clean
// it up.
struct TDecodeState {
  jpeg_decompress_struct Info;
  TJpegErrorManager Error;
};

// Destroys the decompressor on every path; safe on a never-created one because
// the state starts zeroed.
class TDecompressGuard {
 public:
  explicit TDecompressGuard(TDecodeState& state) : state_(state) {}
  ~TDecompressGuard() { jpeg_destroy_decompress(&state_.Info); }
  TDecompressGuard(const TDecompressGuard&) = delete;
  TDecompressGuard& operator=(const TDecompressGuard&) = delete;

 private:
  TDecodeState& state_;
};

// The two functions below hold the setjmp; their locals are trivially
// destructible, so leaving them by longjmp skips no destructor.
bool ReadJpegHeader(TDecodeState& s, const unsigned char* data, unsigned long size) {
  // Returns 0 when set and 1 when JumpOnError comes back here, so the branch is the failure path.
  if (setjmp(s.Error.Jump)) return false;
  jpeg_create_decompress(&s.Info);
  jpeg_mem_src(&s.Info, data, size);
  jpeg_read_header(&s.Info, TRUE);
  return true;
}

bool ReadJpegPixels(TDecodeState& s, unsigned char* out, size_t stride) {
  // Set anew, because the jump point of ReadJpegHeader died when that function returned.
  if (setjmp(s.Error.Jump)) return false;
  jpeg_start_decompress(&s.Info);
  while (s.Info.output_scanline < s.Info.output_height) {
    // The library advances output_scanline itself. For an RGB picture 256 wide the stride is 768,
    // so scanline 2 starts at byte 1536.
    JSAMPROW row = out + static_cast<size_t>(s.Info.output_scanline) * stride;
    jpeg_read_scanlines(&s.Info, &row, 1);
  }
  jpeg_finish_decompress(&s.Info);
  return true;
}

struct TEncodeState {
  jpeg_compress_struct Info;
  TJpegErrorManager Error;
  unsigned char* Buffer;
  unsigned long Size;
};

class TCompressGuard {
 public:
  explicit TCompressGuard(TEncodeState& state) : state_(state) {}
  ~TCompressGuard() {
    jpeg_destroy_compress(&state_.Info);
    // jpeg_mem_dest allocates the output with malloc and leaves freeing it to the caller.
    std::free(state_.Buffer);
  }
  TCompressGuard(const TCompressGuard&) = delete;
  TCompressGuard& operator=(const TCompressGuard&) = delete;

 private:
  TEncodeState& state_;
};

bool CompressJpeg(TEncodeState& s, const TRgbImage& image, int quality) {
  if (setjmp(s.Error.Jump)) return false;
  jpeg_create_compress(&s.Info);
  jpeg_mem_dest(&s.Info, &s.Buffer, &s.Size);
  s.Info.image_width = static_cast<JDIMENSION>(image.Width);
  s.Info.image_height = static_cast<JDIMENSION>(image.Height);
  s.Info.input_components = 3;
  s.Info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; the quality follows, since the
  // defaults would overwrite it.
  jpeg_set_defaults(&s.Info);
  jpeg_set_quality(&s.Info, quality, TRUE);
  jpeg_start_compress(&s.Info, TRUE);
  while (s.Info.next_scanline < s.Info.image_height) {
    // The cast only satisfies the library's signature; compressing reads the row and does not
    // write to it.
    JSAMPROW row = const_cast<unsigned char*>(image.At(0, static_cast<int>(s.Info.next_scanline)));
    jpeg_write_scanlines(&s.Info, &row, 1);
  }
  jpeg_finish_compress(&s.Info);
  return true;
}

}  // namespace

TRgbImage DecodeJpeg(std::string_view data) {
  TDecodeState state;
  std::memset(&state, 0, sizeof state);
  // Set before the decompressor is created, since creating it can already report an error.
  state.Info.err = &state.Error.Pub;
  InstallErrorManager(state.Error);
  TDecompressGuard guard(state);

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!ReadJpegHeader(state, bytes, static_cast<unsigned long>(data.size())))
    throw EImageError(state.Error.Message);

  const bool grey = state.Info.num_components == 1;
  if (!grey && state.Info.jpeg_color_space != JCS_YCbCr && state.Info.jpeg_color_space != JCS_RGB)
    throw EImageError("unsupported JPEG colour space (only greyscale and RGB colour files)");
  // Must be chosen between reading the header, which sets a default, and starting decompression.
  // YCbCr files are converted to RGB by the library.
  state.Info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;

  const int width = static_cast<int>(state.Info.image_width);
  const int height = static_cast<int>(state.Info.image_height);
  const size_t components = grey ? 1 : 3;
  std::vector<unsigned char> raw(static_cast<size_t>(width) * height * components);
  if (!ReadJpegPixels(state, raw.data(), static_cast<size_t>(width) * components))
    throw EImageError(state.Error.Message);

  TRgbImage image(width, height);
  if (grey) {
    // Spreads each grey sample over three channels: sample 2 fills bytes 6, 7 and 8.
    for (size_t i = 0; i < raw.size(); ++i)
      image.Pixels[3 * i] = image.Pixels[3 * i + 1] = image.Pixels[3 * i + 2] = raw[i];
  } else {
    image.Pixels = std::move(raw);
  }
  return image;
}

std::string EncodeJpeg(const TRgbImage& image, int quality) {
  // The size check keeps CompressJpeg from reading rows beyond the pixels held.
  if (image.Width <= 0 || image.Height <= 0 ||
      image.Pixels.size() != static_cast<size_t>(image.Width) * image.Height * 3)
    throw EImageError("cannot encode an empty or inconsistent picture");
  TEncodeState state;
  std::memset(&state, 0, sizeof state);
  state.Info.err = &state.Error.Pub;
  InstallErrorManager(state.Error);
  TCompressGuard guard(state);
  if (!CompressJpeg(state, image, quality)) throw EImageError(state.Error.Message);
  // The string is copied out before the guard frees the buffer.
  return std::string(reinterpret_cast<const char*>(state.Buffer), state.Size);
}
