#include "platform/JpegImage.h"

#include <atomic>
#include <bit>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jerror.h>
#include <jpeglib.h>

#include "base/Errors.h"
#include "platform/JpegErrorGuard.h"
#include "platform/MemoryStream.h"

namespace satview {

namespace {

std::atomic<int> gDisplayBitsPerPixel{32};

// Limits that keep a hostile header from holding the fill or exhausting memory.
// A tile is 256 x 256; the pixel bound is 64 tiles. Each scan walks the whole
// image, so the two bounds together cap the work at about a second or two.
constexpr long kMaxMemoryToUse = 256L * 1024 * 1024;
constexpr uint64_t kMaxPixels = uint64_t{2048} * 2048;
constexpr int kMaxScans = 1000;
constexpr int kPaletteColours = 236;

// Source that hands libjpeg the whole body at once.
struct MemorySource {
  jpeg_source_mgr pub;
  size_t size;
};

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

// Only called once the body is used up. A body that never had a byte is a
// fatal error; otherwise, as with a file cut short, warn and end the image
// there, so the blocks not received decode with zero coefficients (mid-grey).
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  if (src->size == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
  WARNMS(cinfo, JWRN_JPEG_EOF);
  src->pub.next_input_byte = kFakeEoi;
  src->pub.bytes_in_buffer = sizeof kFakeEoi;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  if (static_cast<unsigned long>(count) >= src->bytes_in_buffer) {
    // Skipping past the end leaves nothing; the next read ends the image.
    src->next_input_byte += src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
    return;
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// Called at least once per scan while a multi-scan file is read in. A file
// with thousands of scans would repeat the work over the whole image each time.
void CheckProgress(j_common_ptr cinfo) {
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (dinfo->input_scan_number > kMaxScans) ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

// One decompressor and its helpers. Destroying it frees every libjpeg
// allocation whatever state the decompressor was left in.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  TJpegErrorManager err{};
  MemorySource src{};
  jpeg_progress_mgr progress{};

  Decompressor(const uint8_t* data, size_t size) {
    cinfo.err = InstallJpegErrorManager(err);
    src.pub.init_source = InitSource;
    src.pub.fill_input_buffer = FillInputBuffer;
    src.pub.skip_input_data = SkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = TermSource;
    src.pub.next_input_byte = data;
    src.pub.bytes_in_buffer = size;
    src.size = size;
    progress.progress_monitor = CheckProgress;
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

struct HeaderInfo {
  int width;
  int height;
  bool grayscale;
  bool multipleScans;
};

// Steps run under RunJpegGuarded. libjpeg may longjmp out of them at any call,
// so they hold only trivially destructible locals.
void ReadHeader(Decompressor& d) {
  j_decompress_ptr cinfo = &d.cinfo;
  jpeg_create_decompress(cinfo);
  cinfo->src = &d.src.pub;
  cinfo->progress = &d.progress;
  cinfo->mem->max_memory_to_use = kMaxMemoryToUse;
  jpeg_read_header(cinfo, TRUE);
  if (cinfo->num_components == 4 || cinfo->jpeg_color_space == JCS_CMYK ||
      cinfo->jpeg_color_space == JCS_YCCK)
    ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
  if (uint64_t{cinfo->image_width} * cinfo->image_height > kMaxPixels) ERREXIT(cinfo, JERR_IMAGE_TOO_BIG);
}

void LoadHeaderStep(Decompressor& d, void* out) {
  ReadHeader(d);
  auto* info = static_cast<HeaderInfo*>(out);
  info->width = static_cast<int>(d.cinfo.image_width);
  info->height = static_cast<int>(d.cinfo.image_height);
  info->grayscale = d.cinfo.jpeg_color_space == JCS_GRAYSCALE;
  info->multipleScans = jpeg_has_multiple_scans(&d.cinfo);
}

void DecodeStep(Decompressor& d, void* out) {
  ReadHeader(d);
  j_decompress_ptr cinfo = &d.cinfo;
  cinfo->scale_num = 1;
  cinfo->scale_denom = 1;
  cinfo->dct_method = JDCT_FLOAT;
  cinfo->do_fancy_upsampling = TRUE;
  cinfo->do_block_smoothing = TRUE;
  cinfo->out_color_space = cinfo->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  const bool quantize = cinfo->jpeg_color_space == JCS_GRAYSCALE || DisplayBitsPerPixel() <= 8;
#if defined(JCS_EXTENSIONS)
  // The bitmap's 0xFFRRGGBB pixels are the bytes B, G, R, 0xFF in memory on a
  // little-endian machine: the decoder can write them straight into the rows
  // with the same colour conversion, instead of RGB triples copied one pixel
  // at a time, which took longer than the decoding itself.
  constexpr bool kDirectRows = std::endian::native == std::endian::little;
  if (kDirectRows && !quantize && cinfo->out_color_space == JCS_RGB) cinfo->out_color_space = JCS_EXT_BGRA;
#endif
  if (quantize) {
    // libjpeg quantises one-component output in one pass by itself.
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = kPaletteColours;
    cinfo->two_pass_quantize = TRUE;
    cinfo->dither_mode = JDITHER_FS;
  }
  jpeg_start_decompress(cinfo);

  auto* bitmap = static_cast<TBitmap*>(out);
  bitmap->SetWidth(static_cast<int>(cinfo->output_width));
  bitmap->SetHeight(static_cast<int>(cinfo->output_height));
  const JDIMENSION width = cinfo->output_width;
  const int channels = cinfo->output_components;
  if (channels == 4) {
    while (cinfo->output_scanline < cinfo->output_height) {
      JSAMPROW out_row =
          reinterpret_cast<JSAMPROW>(bitmap->ScanLine(static_cast<int>(cinfo->output_scanline)));
      if (jpeg_read_scanlines(cinfo, &out_row, 1) != 1) break;  // finish then reports the short image
    }
    jpeg_finish_decompress(cinfo);
    return;
  }
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               width * static_cast<JDIMENSION>(channels), 1);
  while (cinfo->output_scanline < cinfo->output_height) {
    const int y = static_cast<int>(cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, row, 1) != 1) break;  // finish then reports the short image
    uint32_t* out_row = bitmap->ScanLine(y);
    const JSAMPLE* in = row[0];
    if (cinfo->quantize_colors) {
      JSAMPARRAY map = cinfo->colormap;
      const bool grey = cinfo->out_color_components == 1;
      for (JDIMENSION x = 0; x < width; ++x) {
        const int i = in[x];
        const uint32_t r = map[0][i];
        const uint32_t g = grey ? r : map[1][i];
        const uint32_t b = grey ? r : map[2][i];
        out_row[x] = 0xFF000000u | r << 16 | g << 8 | b;
      }
    } else {
      for (JDIMENSION x = 0; x < width; ++x, in += 3)
        out_row[x] = 0xFF000000u | uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    }
  }
  jpeg_finish_decompress(cinfo);
}

struct Job {
  Decompressor& d;
  void (*step)(Decompressor&, void*);
  void* out;
};

void RunJob(Job& job) { job.step(job.d, job.out); }

void Run(const std::vector<uint8_t>& data, void (*step)(Decompressor&, void*), void* out) {
  Decompressor d(data.data(), data.size());
  Job job{d, step, out};
  if (!RunJpegGuarded(d.err, RunJob, job)) throw EJPEG(d.err.Pub.msg_code);
}

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromStream(TMemoryStream& stream) {
  data_.clear();
  decoded_.reset();
  width_ = height_ = 0;
  grayscale_ = progressive_ = false;

  const int64_t count = stream.Size() - stream.Position();
  if (count <= 0) return;
  data_.resize(static_cast<size_t>(count));
  data_.resize(stream.Read(data_.data(), data_.size()));

  HeaderInfo info{};
  try {
    Run(data_, LoadHeaderStep, &info);
  } catch (...) {
    data_.clear();
    throw;
  }
  width_ = info.width;
  height_ = info.height;
  grayscale_ = info.grayscale;
  progressive_ = info.multipleScans;
}

void TJPEGImage::Decode() {
  auto bitmap = std::make_unique<TBitmap>();
  Run(data_, DecodeStep, bitmap.get());
  decoded_ = std::move(bitmap);
}

void TJPEGImage::DrawOnto(TBitmap& dest, int x, int y) {
  if (!decoded_) Decode();
  decoded_->DrawOnto(dest, x, y);
}

void SetDisplayBitsPerPixel(int bits) { gDisplayBitsPerPixel = bits; }

int DisplayBitsPerPixel() { return gDisplayBitsPerPixel; }

}  // namespace satview
