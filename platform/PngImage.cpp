#include "platform/PngImage.h"

#include <png.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/Graphics.h"
#include "platform/PngErrorGuard.h"

namespace satview {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Ancillary chunks are kept in memory while they are read, and compressed
// text can expand a lot; no chunk we use is anywhere near this size.
constexpr png_alloc_size_t kMaxChunkBytes = 1u << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 64;

// The text and profile chunks tell a viewer nothing it uses, and the
// compressed ones cost memory and time to inflate, so they are not read.
constexpr png_byte kSkippedChunks[] = {
    'i', 'C', 'C', 'P', '\0', 'i', 'T', 'X', 't', '\0', 't', 'E', 'X', 't', '\0',
    'z', 'T', 'X', 't', '\0', 's', 'P', 'L', 'T', '\0', 'e', 'X', 'I', 'f', '\0',
};

// The reader and what its callbacks need, freed on every path. It holds only
// trivially destructible members, so that libpng's longjmp out of a callback
// back into RunPngGuarded skips nothing that needs destroying.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  char message[160] = {};

  Reader(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}
  ~Reader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
};

void ErrorExit(png_structp png, png_const_charp text) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  std::strncpy(reader->message, text != nullptr ? text : "unknown", sizeof reader->message - 1);
  png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->position) png_error(png, "the data ends early");
  std::memcpy(out, reader->data + reader->position, count);
  reader->position += count;
}

struct Header {
  png_uint_32 width;
  png_uint_32 height;
  int channels;  // 3 or 4 after the transforms
  int bitDepth;  // 8 or 16 after the transforms
  size_t rowBytes;
};

// Steps run under RunPngGuarded: libpng may longjmp out of any call in them, so
// they hold only trivially destructible locals.
void ReadHeaderStep(Reader& r, void* out) {
  png_set_user_limits(r.png, kMaxPngSide, kMaxPngSide);
  png_set_chunk_malloc_max(r.png, kMaxChunkBytes);
  png_set_chunk_cache_max(r.png, kMaxAncillaryChunks);
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, sizeof kSkippedChunks / 5);
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_read_fn(r.png, &r, ReadFromMemory);
  png_read_info(r.png, r.info);

  // Palette and low-bit grey become 8-bit samples and tRNS an alpha channel;
  // 16-bit samples stay 16-bit so that compositing loses nothing before the
  // one rounding to 8 bits.
  png_set_expand(r.png);
  png_set_gray_to_rgb(r.png);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);

  auto* header = static_cast<Header*>(out);
  header->width = png_get_image_width(r.png, r.info);
  header->height = png_get_image_height(r.png, r.info);
  header->channels = png_get_channels(r.png, r.info);
  header->bitDepth = png_get_bit_depth(r.png, r.info);
  header->rowBytes = png_get_rowbytes(r.png, r.info);
  if ((header->channels != 3 && header->channels != 4) || (header->bitDepth != 8 && header->bitDepth != 16))
    png_error(r.png, "unexpected sample layout after conversion");
  if (header->rowBytes != size_t{header->width} * header->channels * (header->bitDepth / 8))
    png_error(r.png, "unexpected row size after conversion");
}

void ReadImageStep(Reader& r, void* rows) {
  png_read_image(r.png, static_cast<png_bytepp>(rows));
  png_read_end(r.png, nullptr);
}

void Run(Reader& r, void (*step)(Reader&, void*), void* out) {
  struct TCall {
    Reader* R;
    void (*Step)(Reader&, void*);
    void* Out;
  } call{&r, step, out};
  const bool ran = RunPngGuarded(
      r.png,
      [](void* p) {
        auto* c = static_cast<TCall*>(p);
        c->Step(*c->R, c->Out);
      },
      &call);
  if (!ran) throw EPNG(r.message);
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The integer nearest to the blend; the divisor is odd, so no blend is a tie.
inline uint32_t OnWhite(uint64_t c, uint64_t a, uint64_t max) {
  return static_cast<uint32_t>((c * a + max * (max - a) + max / 2) / max);
}

inline uint32_t To8Bits(uint32_t v) { return (v * 255 + 32767) / 65535; }

}  // namespace

EPNG::EPNG(const std::string& reason) : Exception("PNG error: " + reason) {}

bool HasPngSignature(const uint8_t* data, size_t size) {
  return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

std::unique_ptr<TBitmap> DecodePng(const uint8_t* data, size_t size, std::vector<uint8_t>* Opacity) {
  if (!HasPngSignature(data, size)) throw EPNG("not a PNG file");
  // IHDR must be the first chunk; its sides are checked here so that the
  // message says what is wrong, before libpng is even set up.
  if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
    const uint32_t width = ReadBigEndian32(data + 16);
    const uint32_t height = ReadBigEndian32(data + 20);
    if (width > kMaxPngSide || height > kMaxPngSide)
      throw EPNG("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels, more than " + std::to_string(kMaxPngSide) + " x " + std::to_string(kMaxPngSide));
  }

  Reader r(data, size);
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, ErrorExit, IgnoreWarning);
  if (r.png == nullptr) throw EPNG("cannot create the decoder");
  r.info = png_create_info_struct(r.png);
  if (r.info == nullptr) throw EPNG("cannot create the decoder");

  Header header{};
  Run(r, ReadHeaderStep, &header);

  std::vector<uint8_t> samples(header.rowBytes * header.height);
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = samples.data() + header.rowBytes * y;
  Run(r, ReadImageStep, rows.data());

  auto decoded = std::make_unique<TBitmap>();
  decoded->SetWidth(static_cast<int>(header.width));
  decoded->SetHeight(static_cast<int>(header.height));
  const bool alpha = header.channels == 4;
  if (Opacity) {
    Opacity->clear();
    if (alpha) Opacity->resize(size_t{header.width} * header.height);
  }
  uint8_t* opacity = Opacity && alpha ? Opacity->data() : nullptr;
  for (png_uint_32 y = 0; y < header.height; ++y) {
    const uint8_t* in = rows[y];
    uint32_t* out = decoded->ScanLine(static_cast<int>(y));
    for (png_uint_32 x = 0; x < header.width; ++x) {
      uint32_t rgb[3];
      uint32_t a8 = 255;
      if (header.bitDepth == 8) {
        const uint32_t a = alpha ? in[3] : 255;
        for (int k = 0; k < 3; ++k) rgb[k] = OnWhite(in[k], a, 255);
        a8 = a;
        in += header.channels;
      } else {
        const uint32_t a = alpha ? uint32_t{in[6]} << 8 | in[7] : 65535;
        for (int k = 0; k < 3; ++k)
          rgb[k] = To8Bits(OnWhite(uint32_t{in[2 * k]} << 8 | in[2 * k + 1], a, 65535));
        a8 = To8Bits(a);
        in += 2 * header.channels;
      }
      out[x] = 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
      if (opacity) *opacity++ = static_cast<uint8_t>(a8);
    }
  }
  return decoded;
}

}  // namespace satview
