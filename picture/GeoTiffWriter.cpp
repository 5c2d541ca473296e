#include "picture/GeoTiffWriter.h"

#include <geo_normalize.h>
#include <geotiff.h>
#include <geotiffio.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/Errors.h"

namespace satview {

// The open TIFF and the first error libtiff reported on it.
struct TGeoTiffWriter::TState {
  ~TState() {
    // Unlike TIFFClose, TIFFCleanup leaves the descriptor to the atomic file,
    // which removes the unfinished picture afterwards.
    if (Tiff != nullptr) TIFFCleanup(Tiff);
  }
  TIFF* Tiff = nullptr;
  char Message[256] = "";
};

namespace {

int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* state = static_cast<TGeoTiffWriter::TState*>(user);
  if (state->Message[0] == '\0') {
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(state->Message, sizeof state->Message, "%s%s%s", module ? module : "", module ? ": " : "",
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

}  // namespace

bool TGeoTiffWriter::NeedsBigTiff(int Width, int Height) {
  // Deflate can grow incompressible data by a few bytes per block, and the
  // strip tables and tags add a little more; keep a wide margin below 4 GiB.
  const uint64_t raw = static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height) * 3;
  const uint64_t bound = raw + raw / 64 + (uint64_t{1} << 24);
  return bound > UINT32_MAX;
}

TGeoTiffWriter::TGeoTiffWriter(const std::string& Path, int Width, int Height,
                               const std::optional<TGeoReference>& Geo)
    : TPictureWriter(Path, Width, Height), file_(Path), state_(std::make_unique<TState>()) {
  RegisterGeoTiffTags();
  errno = 0;
  TOpenOptions options;
  if (options.Options == nullptr) throw Exception("cannot write '" + Path + "': out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.Options, OnTiffError, state_.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options.Options, OnTiffWarning, state_.get());
  state_->Tiff = TIFFFdOpenExt(file_.Fd(), file_.TemporaryPath().c_str(),
                               NeedsBigTiff(Width, Height) ? "w8" : "w", options.Options);
  if (state_->Tiff == nullptr) Fail("libtiff could not start");

  TIFF* tif = state_->Tiff;
  const bool tagsSet = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(Width)) &&
                       TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(Height)) &&
                       TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
                       TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
                       TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                       TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                       TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                       TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                       TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                       TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(kRowsPerStrip));
  if (!tagsSet) Fail("cannot set the TIFF tags");

  if (Geo) {
    double scale[3] = {Geo->PixelWidth, -Geo->PixelHeight, 0};
    double tiepoint[6] = {0, 0, 0, Geo->West, Geo->North, 0};
    if (!TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale) ||
        !TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiepoint)) {
      Fail("cannot set the GeoTIFF placement");
    }
    GTIF* gtif = GTIFNew(tif);
    if (gtif == nullptr) Fail("libgeotiff could not start");
    const bool keysSet = GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic) &&
                         GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea) &&
                         GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, GCS_WGS_84) &&
                         GTIFWriteKeys(gtif);
    GTIFFree(gtif);
    if (!keysSet) Fail("cannot write the GeoTIFF keys");
  }
}

TGeoTiffWriter::~TGeoTiffWriter() = default;

void TGeoTiffWriter::Fail(const char* what) {
  // libtiff's messages do not say why a write failed; errno does.
  const int error = errno;
  std::string reason = state_->Message[0] != '\0' ? state_->Message : what;
  if (error != 0) reason += std::string(" (") + std::strerror(error) + ")";
  throw Exception("cannot write '" + Path() + "': " + reason);
}

void TGeoTiffWriter::WriteRow(const uint32_t* Row) {
  // libtiff keeps a strip's rows and compresses the strip once it is full.
  // Its predictor differences the row in place: the buffer is the writer's
  // own scratch row, so that is harmless.
  errno = 0;
  if (TIFFWriteScanline(state_->Tiff, const_cast<uint8_t*>(ToRgb(Row)), static_cast<uint32_t>(RowsWritten()),
                        0) != 1) {
    Fail("a row could not be written");
  }
}

void TGeoTiffWriter::Complete() {
  // TIFFFlush writes the last strip and the directory and, unlike TIFFClose,
  // says whether that worked.
  errno = 0;
  if (TIFFFlush(state_->Tiff) != 1 || state_->Message[0] != '\0') {
    Fail("the picture could not be completed");
  }
  TIFFCleanup(state_->Tiff);
  state_->Tiff = nullptr;
  file_.Commit();
}

}  // namespace satview
