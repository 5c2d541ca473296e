// The GeoTIFF encoder module: the only code of ours that links libtiff and
// libgeotiff. Loaded with dlopen by TGeoTiffWriter.
#include "picture/TiffEncoder.h"

#include <geo_normalize.h>
#include <geotiff.h>
#include <geotiffio.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <type_traits>

namespace satview {

namespace {

class TLibTiffEncoder final : public TTiffEncoder {
 public:
  ~TLibTiffEncoder() override {
    // Unlike TIFFClose, TIFFCleanup leaves the descriptor to its owner, which
    // removes the unfinished picture afterwards.
    if (Tiff != nullptr) TIFFCleanup(Tiff);
  }

  bool WriteRow(uint8_t* Rgb, uint32_t Row) override {
    // libtiff keeps a strip's rows and compresses the strip once it is full.
    errno = 0;
    return TIFFWriteScanline(Tiff, Rgb, Row, 0) == 1;
  }

  bool Finish() override {
    // TIFFFlush writes the last strip and the directory and, unlike
    // TIFFClose, says whether that worked.
    errno = 0;
    if (TIFFFlush(Tiff) != 1 || Text[0] != '\0') return false;
    TIFFCleanup(Tiff);
    Tiff = nullptr;
    return true;
  }

  const char* Message() const override { return Text; }

  TIFF* Tiff = nullptr;
  char Text[256] = "";
};

int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* encoder = static_cast<TLibTiffEncoder*>(user);
  if (encoder->Text[0] == '\0') {
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(encoder->Text, sizeof encoder->Text, "%s%s%s", module ? module : "", module ? ": " : "", text);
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
                       TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
                       TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                       TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                       TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                       TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                       TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                       TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.RowsPerStrip);
  if (!tagsSet) return fail(encoder, "cannot set the TIFF tags");

  if (geo != nullptr) {
    double scale[3] = {geo->PixelWidth, -geo->PixelHeight, 0};
    double tiepoint[6] = {0, 0, 0, geo->West, geo->North, 0};
    if (!TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale) || !TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiepoint))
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
  return encoder;
}

}  // namespace

}  // namespace satview

extern "C" __attribute__((visibility("default"))) satview::TTiffEncoder* satview_open_tiff_encoder(
    int Fd, const char* Name, const satview::TTiffLayout* Layout, const satview::TTiffPlacement* Geo, char* Message,
    size_t MessageSize) {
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
