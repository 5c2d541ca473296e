/*
 * Converts between JPEG files and RGB pictures in memory with libjpeg. Decoding has two guarded
 * steps, header then pixels, which share one TDecodeState; the checks and the buffer allocation
 * happen between them, in ordinary C++. Encoding runs as a single guarded step. Each guarded call
 * that fails is turned into an EImageError carrying the message left in the state's error manager,
 * and a guard object destroys the libjpeg struct when the function is left.
 */
#include "tools/tileserver/RgbJpeg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "platform/JpegErrorGuard.h"

namespace tileserver {

using namespace satview;

namespace {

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

// The steps below run under RunJpegGuarded; their locals are trivially
// destructible, so leaving them by longjmp skips no destructor.
struct THeaderStep {
  TDecodeState& State;
  const unsigned char* Data;
  unsigned long Size;
};

void ReadJpegHeader(THeaderStep& step) {
  TDecodeState& s = step.State;
  jpeg_create_decompress(&s.Info);
  // libjpeg reads the caller's bytes in place, so they must stay alive until the pixels have been
  // read.
  jpeg_mem_src(&s.Info, step.Data, step.Size);
  jpeg_read_header(&s.Info, TRUE);
}

struct TPixelsStep {
  TDecodeState& State;
  unsigned char* Out;
  size_t Stride;
};

void ReadJpegPixels(TPixelsStep& step) {
  TDecodeState& s = step.State;
  jpeg_start_decompress(&s.Info);
  while (s.Info.output_scanline < s.Info.output_height) {
    // The next row's place follows from libjpeg's own counter, which jpeg_read_scanlines advances.
    // For an RGB picture 256 pixels wide Stride is 768, so scanline 2 starts at byte 1536.
    JSAMPROW row = step.Out + static_cast<size_t>(s.Info.output_scanline) * step.Stride;
    jpeg_read_scanlines(&s.Info, &row, 1);
  }
  jpeg_finish_decompress(&s.Info);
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
    std::free(state_.Buffer);
  }
  TCompressGuard(const TCompressGuard&) = delete;
  TCompressGuard& operator=(const TCompressGuard&) = delete;

 private:
  TEncodeState& state_;
};

struct TCompressStep {
  TEncodeState& State;
  const TRgbImage& Image;
  int Quality;
};

void CompressJpeg(TCompressStep& step) {
  TEncodeState& s = step.State;
  const TRgbImage& image = step.Image;
  const int quality = step.Quality;
  jpeg_create_compress(&s.Info);
  // Buffer and Size start as null and zero, which makes libjpeg allocate the output itself. Both
  // are final only after jpeg_finish_compress.
  jpeg_mem_dest(&s.Info, &s.Buffer, &s.Size);
  s.Info.image_width = static_cast<JDIMENSION>(image.Width);
  s.Info.image_height = static_cast<JDIMENSION>(image.Height);
  s.Info.input_components = 3;
  s.Info.in_color_space = JCS_RGB;
  // Needs in_color_space set first, since the defaults, including the file's own colour space, are
  // derived from it.
  jpeg_set_defaults(&s.Info);
  // TRUE keeps the quantisation values within 255, as a baseline JPEG requires even at low
  // quality.
  jpeg_set_quality(&s.Info, quality, TRUE);
  jpeg_start_compress(&s.Info, TRUE);
  while (s.Info.next_scanline < s.Info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(image.At(0, static_cast<int>(s.Info.next_scanline)));
    jpeg_write_scanlines(&s.Info, &row, 1);
  }
  jpeg_finish_compress(&s.Info);
}

// Reads the header into a zeroed state; the caller's guard destroys it.
void StartDecoding(TDecodeState& state, std::string_view data) {
  std::memset(&state, 0, sizeof state);
  state.Info.err = InstallJpegErrorManager(state.Error);
  THeaderStep header{state, reinterpret_cast<const unsigned char*>(data.data()),
                     static_cast<unsigned long>(data.size())};
  if (!RunJpegGuarded(state.Error, ReadJpegHeader, header)) throw EImageError(state.Error.Message);
}

}  // namespace

std::pair<int, int> JpegSize(std::string_view data) {
  TDecodeState state;
  // Takes only a reference, so it may precede the zeroing: StartDecoding clears the state before
  // anything in it can throw.
  TDecompressGuard guard(state);
  StartDecoding(state, data);
  return {static_cast<int>(state.Info.image_width), static_cast<int>(state.Info.image_height)};
}

TRgbImage DecodeJpegToRgb(std::string_view data) {
  TDecodeState state;
  TDecompressGuard guard(state);
  StartDecoding(state, data);

  const bool grey = state.Info.num_components == 1;
  // libjpeg has no conversion from CMYK or YCCK to RGB, so such files are refused here, before the
  // pixel buffer is allocated.
  if (!grey && state.Info.jpeg_color_space != JCS_YCbCr && state.Info.jpeg_color_space != JCS_RGB)
    throw EImageError("unsupported JPEG colour space (only greyscale and RGB colour files)");
  // Has to come between the two steps: reading the header sets a default here, and
  // jpeg_start_decompress acts on the value.
  state.Info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;

  const int width = static_cast<int>(state.Info.image_width);
  const int height = static_cast<int>(state.Info.image_height);
  const size_t components = grey ? 1 : 3;
  // Allocated outside the guarded step, so that a longjmp cannot skip the vector's destructor. The
  // unscaled image size fits because no scaling is requested.
  std::vector<unsigned char> raw(static_cast<size_t>(width) * height * components);
  TPixelsStep pixels{state, raw.data(), static_cast<size_t>(width) * components};
  if (!RunJpegGuarded(state.Error, ReadJpegPixels, pixels)) throw EImageError(state.Error.Message);

  TRgbImage image(width, height);
  if (grey) {
    // Each grey sample fills all three channels of its pixel: sample 2 goes to bytes 6, 7 and 8.
    for (size_t i = 0; i < raw.size(); ++i)
      image.Pixels[3 * i] = image.Pixels[3 * i + 1] = image.Pixels[3 * i + 2] = raw[i];
  } else {
    image.Pixels = std::move(raw);
  }
  return image;
}

std::string EncodeRgbAsJpeg(const TRgbImage& image, int quality) {
  // The size check keeps each row handed to libjpeg inside Pixels; a 256 x 256 picture must hold
  // exactly 196608 bytes.
  if (image.Width <= 0 || image.Height <= 0 ||
      image.Pixels.size() != static_cast<size_t>(image.Width) * image.Height * 3)
    throw EImageError("cannot encode an empty or inconsistent picture");
  TEncodeState state;
  std::memset(&state, 0, sizeof state);
  state.Info.err = InstallJpegErrorManager(state.Error);
  TCompressGuard guard(state);
  TCompressStep compress{state, image, quality};
  if (!RunJpegGuarded(state.Error, CompressJpeg, compress)) throw EImageError(state.Error.Message);
  // Copies the bytes out before the guard frees Buffer.
  return std::string(reinterpret_cast<const char*>(state.Buffer), state.Size);
}

}  // namespace tileserver
