/*
 * Encodes a picture computed pixel by pixel into a JPEG held in memory. EncodeTestJpeg owns the
 * row buffer and the compressor, and passes them in an EncodeJob to Encode, which runs under the
 * error guard. A libjpeg error thus comes back as a false result and becomes an exception, while
 * the owners outside the guard do the cleanup.
 */
#include "tests/support/TestJpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <stdexcept>
#include <vector>

#include "platform/JpegErrorGuard.h"

using namespace satview;

namespace satview::test {
namespace {

// Frees the compressor and its output on every path.
struct Compressor {
  jpeg_compress_struct cinfo{};
  TJpegErrorManager err{};
  // Null with size 0 makes jpeg_mem_dest allocate the output itself and leave the freeing to its
  // caller.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~Compressor() {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

struct EncodeJob {
  Compressor& c;
  int width;
  int height;
  const std::function<uint32_t(int, int)>& pixel;
  int quality;
  JSAMPLE* row;  // width * 3 samples, owned by the caller
};

// Runs under RunJpegGuarded: trivially destructible locals only.
void Encode(EncodeJob& job) {
  jpeg_compress_struct* cinfo = &job.c.cinfo;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &job.c.buffer, &job.c.size);
  cinfo->image_width = static_cast<JDIMENSION>(job.width);
  cinfo->image_height = static_cast<JDIMENSION>(job.height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  // Needs the input colour space set above, and resets the sampling factors, so the loop that sets
  // them to 1 must come after it.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, job.quality, TRUE);
  for (int c = 0; c < 3; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    const int j = static_cast<int>(cinfo->next_scanline);
    for (int i = 0; i < job.width; ++i) {
      const uint32_t c = job.pixel(i, j);
      // The cast keeps the low 8 bits: 0xFF112233 shifted by 16 is 0xFF11, stored as 0x11, so a
      // top byte is ignored.
      job.row[i * 3 + 0] = static_cast<JSAMPLE>(c >> 16);
      job.row[i * 3 + 1] = static_cast<JSAMPLE>(c >> 8);
      job.row[i * 3 + 2] = static_cast<JSAMPLE>(c);
    }
    JSAMPROW rows[1] = {job.row};
    jpeg_write_scanlines(cinfo, rows, 1);
  }
  jpeg_finish_compress(cinfo);
}

}  // namespace

std::string EncodeTestJpeg(int width, int height, const std::function<uint32_t(int, int)>& pixel,
                           int quality) {
  // A width of zero or less gives an empty row; libjpeg then refuses the size in
  // jpeg_start_compress, before a pixel is asked for.
  std::vector<JSAMPLE> row(static_cast<size_t>(width > 0 ? width : 0) * 3);
  Compressor c;
  // Must precede jpeg_create_compress, which already reports its errors through this pointer.
  c.cinfo.err = InstallJpegErrorManager(c.err);
  EncodeJob job{c, width, height, pixel, quality, row.data()};
  if (!RunJpegGuarded(c.err, Encode, job))
    throw std::runtime_error(std::string("EncodeTestJpeg: ") + c.err.Message);
  return std::string(reinterpret_cast<const char*>(c.buffer), c.size);
}

}  // namespace satview::test
