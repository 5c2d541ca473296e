// The GeoTIFF encoder module: the only code of ours that links libtiff and
// libgeotiff. Loaded with dlopen by TGeoTiffWriter.
#include "picture/TiffEncoder.h"

#include <geo_normalize.h>
#include <geotiff.h>
#include <geotiffio.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace satview {

namespace {

// One strip of rows: filled by the caller, differenced and compressed on a
// worker (or on the caller's thread), then written in its turn.
struct TStrip {
  uint32_t Index = 0;
  size_t Bytes = 0;  // raw bytes held
  std::vector<uint8_t> Raw;
  std::vector<uint8_t> Packed;
  size_t PackedBytes = 0;
  bool Done = false;
  bool Failed = false;
};

// Horizontal differencing of 8-bit samples, as the TIFF predictor 2 wants it,
// then one zlib stream for the strip: TIFF strips are independent, so each
// can be compressed apart from the others.
bool PackStrip(TStrip& strip, size_t rowBytes, uint32_t samples, libdeflate_compressor* compressor) {
  for (size_t offset = 0; offset < strip.Bytes; offset += rowBytes) {
    uint8_t* row = strip.Raw.data() + offset;
    for (size_t i = rowBytes; i-- > samples;) row[i] = static_cast<uint8_t>(row[i] - row[i - samples]);
  }
  const size_t bound = libdeflate_zlib_compress_bound(compressor, strip.Bytes);
  if (strip.Packed.size() < bound) strip.Packed.resize(bound);
  strip.PackedBytes = libdeflate_zlib_compress(compressor, strip.Raw.data(), strip.Bytes, strip.Packed.data(),
                                               strip.Packed.size());
  return strip.PackedBytes != 0;
}

// zlib's default level, which the deflate tag's readers and writers expect.
constexpr int kDeflateLevel = 6;

// One compressor, used by one thread at a time, freed by its owner.
struct TFreeCompressor {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using TCompressor = std::unique_ptr<libdeflate_compressor, TFreeCompressor>;
TCompressor NewCompressor() { return TCompressor(libdeflate_alloc_compressor(kDeflateLevel)); }

class TLibTiffEncoder final : public TTiffEncoder {
 public:
  ~TLibTiffEncoder() override {
    StopWorkers();
    // Unlike TIFFClose, TIFFCleanup leaves the descriptor to its owner, which
    // removes the unfinished picture afterwards.
    if (Tiff != nullptr) TIFFCleanup(Tiff);
  }

  bool Start(const TTiffLayout& layout) {
    RowBytes = size_t{layout.Width} * layout.Samples;
    Samples = layout.Samples;
    RowsPerStrip = layout.RowsPerStrip;
    Compressor = NewCompressor();
    if (!Compressor) return false;
    // Enough strips in flight to keep every worker busy while the oldest
    // is written, and no more: the memory stays a few strips.
    MaxInFlight = std::max<size_t>(1, size_t{layout.CompressionThreads} * 2);
    try {
      for (uint32_t i = 0; i < layout.CompressionThreads; ++i) Workers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked still write the same file.
    }
    return true;
  }

  bool WriteRow(const uint8_t* Pixels, uint32_t Row) override {
    try {
      return Append(Pixels, Row);
    } catch (const std::bad_alloc&) {
      return Failed("out of memory");
    }
  }

  bool Finish() override {
    try {
      return Complete();
    } catch (const std::bad_alloc&) {
      return Failed("out of memory");
    }
  }

  const char* Message() const override { return Text; }

  TIFF* Tiff = nullptr;
  char Text[256] = "";

 private:
  bool Append(const uint8_t* Pixels, uint32_t Row) {
    errno = 0;
    if (!Current) {
      Current = TakeStrip();
      Current->Index = Row / RowsPerStrip;
    }
    std::memcpy(Current->Raw.data() + Current->Bytes, Pixels, RowBytes);
    Current->Bytes += RowBytes;
    if (Current->Bytes == RowBytes * RowsPerStrip) return Submit();
    return true;
  }

  bool Complete() {
    errno = 0;
    if (Current && Current->Bytes > 0 && !Submit()) return false;
    if (!WriteDone(0)) return false;
    // TIFFFlush writes the directory and, unlike TIFFClose, says whether
    // that worked.
    if (TIFFFlush(Tiff) != 1 || Text[0] != '\0') return false;
    TIFFCleanup(Tiff);
    Tiff = nullptr;
    return true;
  }

  std::unique_ptr<TStrip> TakeStrip() {
    std::unique_ptr<TStrip> strip;
    if (!Spare.empty()) {
      strip = std::move(Spare.back());
      Spare.pop_back();
    } else {
      strip = std::make_unique<TStrip>();
      strip->Raw.resize(RowBytes * RowsPerStrip);
    }
    strip->Bytes = 0;
    strip->Done = strip->Failed = false;
    return strip;
  }

  // Hands the full strip on: compressed here when there is no worker, else
  // queued; then writes what is ready, waiting while too many are in flight.
  bool Submit() {
    std::unique_ptr<TStrip> strip = std::move(Current);
    if (Workers.empty()) {
      if (!PackStrip(*strip, RowBytes, Samples, Compressor.get()))
        return Failed("a strip could not be compressed");
      return WriteStrip(std::move(strip));
    }
    {
      std::lock_guard lock(Mutex);
      Pending.push_back(strip.get());
      InFlight.push_back(std::move(strip));
    }
    WorkReady.notify_one();
    return WriteDone(MaxInFlight);
  }

  // Writes the strips in flight in order until at most Keep remain.
  bool WriteDone(size_t keep) {
    for (;;) {
      std::unique_ptr<TStrip> next;
      {
        std::unique_lock lock(Mutex);
        if (InFlight.empty()) return true;
        if (!InFlight.front()->Done && InFlight.size() <= keep) return true;
        StripDone.wait(lock, [&] { return InFlight.front()->Done; });
        next = std::move(InFlight.front());
        InFlight.pop_front();
      }
      if (next->Failed) return Failed("a strip could not be compressed");
      if (!WriteStrip(std::move(next))) return false;
    }
  }

  bool WriteStrip(std::unique_ptr<TStrip> strip) {
    const tmsize_t size = static_cast<tmsize_t>(strip->PackedBytes);
    if (TIFFWriteRawStrip(Tiff, strip->Index, strip->Packed.data(), size) != size) return false;
    Spare.push_back(std::move(strip));
    return true;
  }

  bool Failed(const char* what) {
    if (Text[0] == '\0') std::snprintf(Text, sizeof Text, "%s", what);
    return false;
  }

  void Work() {
    const TCompressor compressor = NewCompressor();
    for (;;) {
      TStrip* strip = nullptr;
      {
        std::unique_lock lock(Mutex);
        WorkReady.wait(lock, [&] { return Stopping || !Pending.empty(); });
        if (Pending.empty()) break;
        strip = Pending.front();
        Pending.pop_front();
      }
      bool packed = false;
      try {
        packed = compressor && PackStrip(*strip, RowBytes, Samples, compressor.get());
      } catch (const std::bad_alloc&) {
        // Reported by the writing thread as the strip's failure.
      }
      {
        std::lock_guard lock(Mutex);
        strip->Failed = !packed;
        strip->Done = true;
      }
      // Only the writing thread waits for a strip.
      StripDone.notify_one();
    }
  }

  void StopWorkers() {
    {
      std::lock_guard lock(Mutex);
      Stopping = true;
      Pending.clear();
    }
    WorkReady.notify_all();
    for (std::thread& worker : Workers) worker.join();
    Workers.clear();
  }

  size_t RowBytes = 0;
  uint32_t Samples = 3;
  uint32_t RowsPerStrip = 1;
  size_t MaxInFlight = 1;
  TCompressor Compressor;  // the writing thread's
  std::unique_ptr<TStrip> Current;
  std::vector<std::unique_ptr<TStrip>> Spare;
  std::mutex Mutex;
  std::condition_variable WorkReady;
  std::condition_variable StripDone;
  std::deque<TStrip*> Pending;                   // queued, not yet taken by a worker
  std::deque<std::unique_ptr<TStrip>> InFlight;  // submitted, in file order
  bool Stopping = false;
  std::vector<std::thread> Workers;
};

int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* encoder = static_cast<TLibTiffEncoder*>(user);
  if (encoder->Text[0] == '\0') {
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(encoder->Text, sizeof encoder->Text, "%s%s%s", module ? module : "", module ? ": " : "",
                  text);
  }
  return 1;  // handled: nothing reaches libtiff's global handler (stderr)
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The GeoTIFF tags must be known to libtiff before a file is opened.
void RegisterGeoTiffTags() {
  static std::once_flag once;
  std::call_once(once, XTIFFInitialize);
}

struct TOpenOptions {
  TOpenOptions() : Options(TIFFOpenOptionsAlloc()) {}
  ~TOpenOptions() { TIFFOpenOptionsFree(Options); }
  TIFFOpenOptions* Options;
};

// Null with the reason in message; errno as the failure left it.
TLibTiffEncoder* Open(int fd, const char* name, const TTiffLayout& layout, const TTiffPlacement* geo,
                      char* message, size_t size) {
  auto fail = [&](TLibTiffEncoder* encoder, const char* what) -> TLibTiffEncoder* {
    const int error = errno;
    std::snprintf(message, size, "%s", encoder != nullptr && encoder->Text[0] != '\0' ? encoder->Text : what);
    delete encoder;
    errno = error;
    return nullptr;
  };
  RegisterGeoTiffTags();
  auto* encoder = new (std::nothrow) TLibTiffEncoder;
  if (encoder == nullptr) return fail(nullptr, "out of memory");
  errno = 0;
  TOpenOptions options;
  if (options.Options == nullptr) return fail(encoder, "out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.Options, OnTiffError, encoder);
  TIFFOpenOptionsSetWarningHandlerExtR(options.Options, OnTiffWarning, encoder);
  encoder->Tiff = TIFFFdOpenExt(fd, name, layout.Big ? "w8" : "w", options.Options);
  if (encoder->Tiff == nullptr) return fail(encoder, "libtiff could not start");

  TIFF* tif = encoder->Tiff;
  const bool tagsSet = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.Width) &&
                       TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.Height) &&
                       TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
                       TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.Samples) &&
                       TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                       TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                       TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                       TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                       TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                       TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.RowsPerStrip);
  if (!tagsSet) return fail(encoder, "cannot set the TIFF tags");
  if (layout.Samples == 4) {
    // The fourth sample is how much of the pixel holds imagery: GDAL reads
    // it as the alpha band and treats 0 as no data.
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    if (!TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra))
      return fail(encoder, "cannot set the alpha sample");
  }
  if (layout.Copyright != nullptr && layout.Copyright[0] != '\0' &&
      !TIFFSetField(tif, TIFFTAG_COPYRIGHT, layout.Copyright))
    return fail(encoder, "cannot set the Copyright tag");

  if (geo != nullptr) {
    double scale[3] = {geo->PixelWidth, -geo->PixelHeight, 0};
    double tiepoint[6] = {0, 0, 0, geo->West, geo->North, 0};
    if (!TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale) ||
        !TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiepoint))
      return fail(encoder, "cannot set the GeoTIFF placement");
    GTIF* gtif = GTIFNew(tif);
    if (gtif == nullptr) return fail(encoder, "libgeotiff could not start");
    const bool keysSet = GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic) &&
                         GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea) &&
                         GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, GCS_WGS_84) &&
                         GTIFWriteKeys(gtif);
    GTIFFree(gtif);
    if (!keysSet) return fail(encoder, "cannot write the GeoTIFF keys");
  }
  if (!encoder->Start(layout)) return fail(encoder, "out of memory");
  return encoder;
}

}  // namespace

}  // namespace satview

extern "C" __attribute__((visibility("default"))) satview::TTiffEncoder* satview_open_tiff_encoder(
    int Fd, const char* Name, const satview::TTiffLayout* Layout, const satview::TTiffPlacement* Geo,
    char* Message, size_t MessageSize) {
  // A bad_alloc inside libtiff's C++ callers must not unwind into the loader.
  try {
    return satview::Open(Fd, Name, *Layout, Geo, Message, MessageSize);
  } catch (...) {
    std::snprintf(Message, MessageSize, "%s", "out of memory");
    return nullptr;
  }
}

static_assert(std::is_same_v<decltype(&satview_open_tiff_encoder), satview::TOpenTiffEncoder>,
              "the loader calls the entry point through TOpenTiffEncoder");
