#include "tools/tileserver/RasterSource.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdalwarper.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <mutex>

#include "UnitGMaps/TileId.h"

namespace tileserver {

namespace {

constexpr int kTile = 256;
// Half the width of the Web Mercator world in metres.
constexpr double kHalfWorld = 20037508.342789244;
// The warper's approximation of the projection, in pixels: what gdalwarp
// uses by default, so that tiles agree with it.
constexpr double kMaxApproximationError = 0.125;

void RegisterDrivers() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

const std::string& WebMercatorWkt() {
  static const std::string wkt = [] {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 3857);
    char* text = nullptr;
    OSRExportToWkt(srs, &text);
    std::string out = text != nullptr ? text : "";
    CPLFree(text);
    OSRDestroySpatialReference(srs);
    return out;
  }();
  return wkt;
}

// GDAL's messages go to the error of the call that caused them instead of
// standard error; the handler stack is the calling thread's own.
class TQuietErrors {
 public:
  TQuietErrors() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~TQuietErrors() { CPLPopErrorHandler(); }
  TQuietErrors(const TQuietErrors&) = delete;
  TQuietErrors& operator=(const TQuietErrors&) = delete;
  static std::string Last() {
    const char* text = CPLGetLastErrorMsg();
    return text != nullptr && *text != '\0' ? text : "GDAL cannot read it";
  }
};

GDALDatasetH OpenRaster(const std::string& path) {
  return GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
}

GDALResampleAlg Algorithm(TResampling resampling) {
  switch (resampling) {
    case TResampling::Nearest:
      return GRA_NearestNeighbour;
    case TResampling::Cubic:
      return GRA_Cubic;
    case TResampling::Bilinear:
      break;
  }
  return GRA_Bilinear;
}

// Closes a dataset on every path.
struct TDataset {
  GDALDatasetH Handle = nullptr;
  explicit TDataset(GDALDatasetH handle) : Handle(handle) {}
  ~TDataset() {
    if (Handle != nullptr) GDALClose(Handle);
  }
  TDataset(const TDataset&) = delete;
  TDataset& operator=(const TDataset&) = delete;
};

// How the source's bands make colours: which band holds alpha (0: none),
// how many carry colour, and the palette of a one-band paletted raster.
struct TBandLayout {
  int ColourBands = 0;
  int AlphaBand = 0;
  GDALColorTableH Palette = nullptr;
};

TBandLayout LayoutOf(GDALDatasetH dataset) {
  TBandLayout layout;
  const int bands = GDALGetRasterCount(dataset);
  if (bands >= 2 && GDALGetRasterColorInterpretation(GDALGetRasterBand(dataset, bands)) == GCI_AlphaBand)
    layout.AlphaBand = bands;
  layout.ColourBands = std::min(layout.AlphaBand != 0 ? bands - 1 : bands, 3);
  if (layout.ColourBands == 1) layout.Palette = GDALGetRasterColorTable(GDALGetRasterBand(dataset, 1));
  return layout;
}

}  // namespace

TRasterSource::TRasterSource(const std::string& path, TResampling resampling) : path_(path), resampling_(resampling) {
  RegisterDrivers();
  TQuietErrors quiet;
  TDataset dataset(OpenRaster(path));
  if (dataset.Handle == nullptr) throw ESourceError("cannot read raster " + path + ": " + TQuietErrors::Last());
  if (GDALGetRasterCount(dataset.Handle) == 0) throw ESourceError("raster " + path + " has no band of pixels");
  double transform[6];
  const bool placed = GDALGetGeoTransform(dataset.Handle, transform) == CE_None || GDALGetGCPCount(dataset.Handle) > 0;
  const char* wkt = GDALGetProjectionRef(dataset.Handle);
  const char* gcpWkt = GDALGetGCPProjection(dataset.Handle);
  if (!placed || ((wkt == nullptr || *wkt == '\0') && (gcpWkt == nullptr || *gcpWkt == '\0')))
    throw ESourceError("raster " + path + " has no georeferencing (no coordinate system or no placement)");

  char** options = CSLSetNameValue(nullptr, "DST_SRS", WebMercatorWkt().c_str());
  void* transformer = GDALCreateGenImgProjTransformer2(dataset.Handle, nullptr, options);
  CSLDestroy(options);
  double outTransform[6];
  int pixels = 0;
  int lines = 0;
  double extent[4] = {0, 0, 0, 0};
  const bool fits = transformer != nullptr &&
                    GDALSuggestedWarpOutput2(dataset.Handle, GDALGenImgProjTransform, transformer, outTransform,
                                             &pixels, &lines, extent, 0) == CE_None;
  if (transformer != nullptr) GDALDestroyGenImgProjTransformer(transformer);
  if (!fits)
    throw ESourceError("raster " + path + " cannot be placed in Web Mercator: " + TQuietErrors::Last());
  bounds_[0] = std::max(extent[0], -kHalfWorld);
  bounds_[1] = std::max(extent[1], -kHalfWorld);
  bounds_[2] = std::min(extent[2], kHalfWorld);
  bounds_[3] = std::min(extent[3], kHalfWorld);
  if (!(bounds_[0] < bounds_[2] && bounds_[1] < bounds_[3]))
    throw ESourceError("raster " + path + " lies outside the Web Mercator world");
  idle_.push_back(dataset.Handle);
  dataset.Handle = nullptr;
  opened_ = 1;
}

TRasterSource::~TRasterSource() {
  for (void* dataset : idle_) GDALClose(static_cast<GDALDatasetH>(dataset));
}

size_t TRasterSource::HandlesOpened() const {
  std::lock_guard lock(poolMutex_);
  return opened_;
}

void* TRasterSource::Borrow() {
  {
    std::lock_guard lock(poolMutex_);
    if (!idle_.empty()) {
      void* dataset = idle_.back();
      idle_.pop_back();
      return dataset;
    }
  }
  GDALDatasetH dataset = OpenRaster(path_);
  if (dataset != nullptr) {
    std::lock_guard lock(poolMutex_);
    ++opened_;
  }
  return dataset;
}

void TRasterSource::GiveBack(void* dataset) {
  std::lock_guard lock(poolMutex_);
  idle_.push_back(dataset);
}

std::optional<TSourceTile> TRasterSource::Fetch(const TTileId& tile) {
  if (!tile.Valid()) return std::nullopt;
  const double size = 2 * kHalfWorld / static_cast<double>(int64_t{1} << tile.Depth());
  const double west = -kHalfWorld + tile.X * size;
  const double north = kHalfWorld - tile.Y * size;
  const double east = west + size;
  const double south = north - size;
  if (!(west < bounds_[2] && east > bounds_[0] && south < bounds_[3] && north > bounds_[1])) return std::nullopt;

  TQuietErrors quiet;
  GDALDatasetH source = static_cast<GDALDatasetH>(Borrow());
  if (source == nullptr) return std::nullopt;
  struct TReturn {
    TRasterSource* Self;
    GDALDatasetH Dataset;
    ~TReturn() { Self->GiveBack(Dataset); }
  } giveBack{this, source};

  const TBandLayout layout = LayoutOf(source);
  // The tile always gets an alpha band: it tells what the raster covered, so
  // that the rest can be made white whatever colour or palette index 0 is.
  const int bands = layout.ColourBands + 1;
  TDataset target(GDALCreate(GDALGetDriverByName("MEM"), "", kTile, kTile, bands, GDT_Byte, nullptr));
  if (target.Handle == nullptr) return std::nullopt;
  double transform[6] = {west, size / kTile, 0, north, 0, -size / kTile};
  GDALSetGeoTransform(target.Handle, transform);
  GDALSetProjection(target.Handle, WebMercatorWkt().c_str());

  GDALWarpOptions* options = GDALCreateWarpOptions();
  options->hSrcDS = source;
  options->hDstDS = target.Handle;
  options->nBandCount = layout.ColourBands;
  options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * layout.ColourBands));
  options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * layout.ColourBands));
  for (int b = 0; b < layout.ColourBands; ++b) options->panSrcBands[b] = options->panDstBands[b] = b + 1;
  options->nSrcAlphaBand = layout.AlphaBand;
  options->nDstAlphaBand = bands;
  // Palette indices are not colours: blending two of them makes a third,
  // unrelated one, so a paletted raster is always sampled at the nearest pixel.
  options->eResampleAlg = layout.Palette != nullptr ? GRA_NearestNeighbour : Algorithm(resampling_);
  options->eWorkingDataType = GDT_Byte;
  options->papszWarpOptions = CSLSetNameValue(nullptr, "INIT_DEST", "0");
  void* projection = GDALCreateGenImgProjTransformer2(source, target.Handle, nullptr);
  void* approximation =
      projection != nullptr ? GDALCreateApproxTransformer(GDALGenImgProjTransform, projection, kMaxApproximationError)
                            : nullptr;
  bool warped = false;
  if (approximation != nullptr) {
    options->pfnTransformer = GDALApproxTransform;
    options->pTransformerArg = approximation;
    GDALWarpOperationH operation = GDALCreateWarpOperation(options);
    warped = operation != nullptr && GDALChunkAndWarpImage(operation, 0, 0, kTile, kTile) == CE_None;
    if (operation != nullptr) GDALDestroyWarpOperation(operation);
    GDALDestroyApproxTransformer(approximation);
  }
  if (projection != nullptr) GDALDestroyGenImgProjTransformer(projection);
  GDALDestroyWarpOptions(options);
  if (!warped) return std::nullopt;

  std::vector<uint8_t> planes(static_cast<size_t>(bands) * kTile * kTile);
  for (int b = 0; b < bands; ++b) {
    if (GDALRasterIO(GDALGetRasterBand(target.Handle, b + 1), GF_Read, 0, 0, kTile, kTile,
                     planes.data() + static_cast<size_t>(b) * kTile * kTile, kTile, kTile, GDT_Byte, 0,
                     0) != CE_None)
      return std::nullopt;
  }
  TSourceTile result;
  result.Pixels = TRgbImage(kTile, kTile);
  const auto plane = [&](int b, size_t i) { return planes[static_cast<size_t>(b) * kTile * kTile + i]; };
  for (size_t i = 0; i < static_cast<size_t>(kTile) * kTile; ++i) {
    uint8_t rgb[3];
    if (layout.Palette != nullptr) {
      GDALColorEntry entry{255, 255, 255, 255};
      GDALGetColorEntryAsRGB(layout.Palette, plane(0, i), &entry);
      rgb[0] = static_cast<uint8_t>(entry.c1);
      rgb[1] = static_cast<uint8_t>(entry.c2);
      rgb[2] = static_cast<uint8_t>(entry.c3);
    } else {
      for (int k = 0; k < 3; ++k) rgb[k] = plane(std::min(k, layout.ColourBands - 1), i);
    }
    // Laid on white: what the raster does not cover is white.
    const int alpha = plane(bands - 1, i);
    for (uint8_t& c : rgb) c = static_cast<uint8_t>((c * alpha + 255 * (255 - alpha) + 127) / 255);
    std::copy(rgb, rgb + 3, result.Pixels.Pixels.data() + i * 3);
  }
  return result;
}

}  // namespace tileserver
