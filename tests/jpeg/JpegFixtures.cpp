/*
 * Makes JPEG files in memory for tests. Encode computes raw samples, then compresses them with
 * libjpeg under RunJpegGuarded and returns an empty vector if that fails. RepeatLastScan and
 * SetFrameSize work on finished files at marker level and leave the compressed data as it is,
 * which gives files an encoder would not normally write.
 */
#include "JpegFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "platform/JpegErrorGuard.h"

using namespace satview;

namespace jpegfixtures {
namespace {

// Smooth gradients, sharp edges and noise, so that every decoder setting
// (inverse DCT, upsampling, block smoothing, quantiser) leaves its mark.
uint8_t Sample(int x, int y, int channel, uint32_t& noise) {
  // The noise state runs on from sample to sample, so the order of calls decides the picture, and
  // equal parameters give equal pixels. Its top five bits, 0 to 31, become a grain of -16 to 15.
  noise = noise * 1664525u + 1013904223u;
  const int grain = static_cast<int>(noise >> 27) - 16;
  int v = 0;
  switch (channel % 4) {
    case 0:
      v = x + ((y / 32) % 2 ? 40 : -40);
      break;
    case 1:
      v = y + ((x / 16 + y / 16) % 2 ? 60 : 0);
      break;
    case 2:
      v = (x ^ y) & 0xFF;
      break;
    default:
      v = (x + 2 * y) % 256;
      break;
  }
  return static_cast<uint8_t>(std::clamp(v + grain, 0, 255));
}

struct Encoded {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates this buffer with malloc, so it must go back through free, which also accepts
  // null.
  ~Encoded() { std::free(buffer); }
};

struct Compressor {
  jpeg_compress_struct cinfo{};
  TJpegErrorManager err{};
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

struct EncodeJob {
  Compressor& c;
  const TFixtureParams& params;
  Encoded& out;
  JSAMPLE* pixels;
};

// Runs under RunJpegGuarded: trivially destructible locals only.
void EncodeSteps(EncodeJob& job) {
  const TFixtureParams& params = job.params;
  Encoded& out = job.out;
  JSAMPLE* pixels = job.pixels;
  jpeg_compress_struct* cinfo = &job.c.cinfo;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &out.buffer, &out.size);
  cinfo->image_width = static_cast<JDIMENSION>(params.Width);
  cinfo->image_height = static_cast<JDIMENSION>(params.Height);
  switch (params.Kind) {
    case TKind::Colour:
      cinfo->input_components = 3;
      cinfo->in_color_space = JCS_RGB;
      break;
    case TKind::Grey:
      cinfo->input_components = 1;
      cinfo->in_color_space = JCS_GRAYSCALE;
      break;
    case TKind::Cmyk:
    case TKind::Ycck:
      cinfo->input_components = 4;
      cinfo->in_color_space = JCS_CMYK;
      break;
  }
  // The defaults are derived from in_color_space, so that must be set before. CMYK input would be
  // stored as CMYK, and the YCCK choice has to follow to override it.
  jpeg_set_defaults(cinfo);
  if (params.Kind == TKind::Ycck) jpeg_set_colorspace(cinfo, JCS_YCCK);
  jpeg_set_quality(cinfo, params.Quality, TRUE);
  // The progressive scan script depends on the number of components and the colour space, so both
  // are settled by now.
  if (params.Progressive) jpeg_simple_progression(cinfo);
  jpeg_start_compress(cinfo, TRUE);
  const size_t stride = static_cast<size_t>(params.Width) * static_cast<size_t>(cinfo->input_components);
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = pixels + stride * cinfo->next_scanline;
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
}

}  // namespace

std::vector<uint8_t> Encode(const TFixtureParams& params) {
  const int components = params.Kind == TKind::Colour ? 3 : params.Kind == TKind::Grey ? 1 : 4;
  std::vector<JSAMPLE> pixels(static_cast<size_t>(params.Width) * params.Height * components);
  uint32_t noise = 12345;
  size_t i = 0;
  for (int y = 0; y < params.Height; ++y)
    for (int x = 0; x < params.Width; ++x)
      for (int c = 0; c < components; ++c) pixels[i++] = Sample(x, y, c, noise);

  // Declared outside the block because the compressor keeps pointers to its buffer and size. The
  // compressor is gone before the bytes are copied.
  Encoded out;
  {
    Compressor c;
    c.cinfo.err = InstallJpegErrorManager(c.err);
    EncodeJob job{c, params, out, pixels.data()};
    if (!RunJpegGuarded(c.err, EncodeSteps, job)) return {};
  }
  return std::vector<uint8_t>(out.buffer, out.buffer + out.size);
}

std::vector<uint8_t> RepeatLastScan(const std::vector<uint8_t>& jpeg, int extra) {
  // Entropy-coded data never holds 0xFF 0xDA (0xFF is stuffed), so the last
  // such pair starts the last scan; the file ends with the 2-byte EOI.
  size_t sos = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
  // A file starts with SOI, so position 0 cannot be a scan and stands for none found.
  if (sos == 0 || jpeg.size() < 2) return {};
  const size_t eoi = jpeg.size() - 2;
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(eoi));
  // Each round appends the bytes from the scan's marker up to EOI. With 1000 bytes and the scan at
  // 600 that is 398 bytes, so an extra of 2 gives 1796.
  for (int k = 0; k < extra; ++k)
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(sos),
               jpeg.begin() + static_cast<std::ptrdiff_t>(eoi));
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(eoi), jpeg.end());
  return out;
}

void SetFrameSize(std::vector<uint8_t>& jpeg, int width, int height) {
  // Walk the marker segments after SOI up to the frame header: marker (2),
  // length (2), precision (1), height (2), width (2).
  size_t i = 2;
  while (i + 8 < jpeg.size() && jpeg[i] == 0xFF) {
    const uint8_t marker = jpeg[i + 1];
    // Baseline, extended and progressive frames. Height comes before width, each in two bytes with
    // the high one first, so 2049 is stored as 08 01. If no such frame is found, the file stays
    // unchanged.
    if (marker >= 0xC0 && marker <= 0xC2) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      return;
    }
    // The stored length counts its own two bytes but not the marker, hence the 2: a segment at 2
    // with length 16 is followed by one at 20.
    i += 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
  }
}

}  // namespace jpegfixtures
