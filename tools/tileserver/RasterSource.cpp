#include "tools/tileserver/RasterSource.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "tiles/TileId.h"

namespace tileserver {

using namespace satview;

namespace {

constexpr int kTile = 256;
// Half the width of the Web Mercator world in metres.
constexpr double kHalfWorld = 20037508.342789244;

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

const char* AlgorithmName(TResampling resampling) {
  switch (resampling) {
    case TResampling::Nearest:
      return "near";
    case TResampling::Cubic:
      return "cubic";
    case TResampling::Bilinear:
      break;
  }
  return "bilinear";
}

// Every digit, so that the tile's bounds reach GDAL exactly.
std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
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

TRasterSource::TRasterSource(const std::string& path, TResampling resampling, TValueScale scale)
    : path_(path), resampling_(resampling) {
  RegisterDrivers();
  TQuietErrors quiet;
  TDataset dataset(OpenRaster(path));
  if (dataset.Handle == nullptr)
    throw ESourceError("cannot read raster " + path + ": " + TQuietErrors::Last());
  if (GDALGetRasterCount(dataset.Handle) == 0)
    throw ESourceError("raster " + path + " has no band of pixels");
  double transform[6];
  const bool placed =
      GDALGetGeoTransform(dataset.Handle, transform) == CE_None || GDALGetGCPCount(dataset.Handle) > 0;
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
  const bool fits =
      transformer != nullptr && GDALSuggestedWarpOutput2(dataset.Handle, GDALGenImgProjTransform, transformer,
                                                         outTransform, &pixels, &lines, extent, 0) == CE_None;
  if (transformer != nullptr) GDALDestroyGenImgProjTransformer(transformer);
  if (!fits)
    throw ESourceError("raster " + path + " cannot be placed in Web Mercator: " + TQuietErrors::Last());
  bounds_[0] = std::max(extent[0], -kHalfWorld);
  bounds_[1] = std::max(extent[1], -kHalfWorld);
  bounds_[2] = std::min(extent[2], kHalfWorld);
  bounds_[3] = std::min(extent[3], kHalfWorld);
  if (!(bounds_[0] < bounds_[2] && bounds_[1] < bounds_[3]))
    throw ESourceError("raster " + path + " lies outside the Web Mercator world");
  ChooseScales(dataset.Handle, scale);
  idle_.push_back(dataset.Handle);
  dataset.Handle = nullptr;
  opened_ = 1;
}

void TRasterSource::ChooseScales(void* handle, const TValueScale& scale) {
  const auto dataset = static_cast<GDALDatasetH>(handle);
  const TBandLayout layout = LayoutOf(dataset);
  // Palette indices are looked up, never scaled.
  if (layout.Palette != nullptr) return;
  bool all8Bit = true;
  for (int b = 1; b <= layout.ColourBands; ++b)
    all8Bit = all8Bit && GDALGetRasterDataType(GDALGetRasterBand(dataset, b)) == GDT_Byte;
  if (all8Bit) return;
  for (int b = 1; b <= layout.ColourBands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(dataset, b);
    double lo = scale.Min;
    double hi = scale.Max;
    std::string whence = "as --scale asks";
    if (!scale.Given) {
      // Statistics the raster carries are used as they are; otherwise its
      // minimum and maximum are computed (from an overview where there is
      // one), and kept nowhere: the raster is only read.
      double mean = 0;
      double deviation = 0;
      whence = "its recorded minimum and maximum";
      if (GDALGetRasterStatistics(band, TRUE, FALSE, &lo, &hi, &mean, &deviation) != CE_None) {
        double minMax[2] = {0, 0};
        if (GDALComputeRasterMinMax(band, TRUE, minMax) != CE_None)
          throw ESourceError("raster " + path_ + ": cannot find the range of band " + std::to_string(b) +
                             ": " + TQuietErrors::Last());
        lo = minMax[0];
        hi = minMax[1];
        whence = "its minimum and maximum";
      }
      if (!std::isfinite(lo) || !std::isfinite(hi))
        throw ESourceError("raster " + path_ + ": band " + std::to_string(b) +
                           " has no finite range; give it with --scale MIN,MAX");
      // A band of one value is shown as black rather than divided by zero.
      if (!(lo < hi)) hi = lo + 1;
    }
    scales_.emplace_back(lo, hi);
    scaleNotes_.push_back("raster " + path_ + ": band " + std::to_string(b) + " (" +
                          GDALGetDataTypeName(GDALGetRasterDataType(band)) + ") scaled from " + Number(lo) +
                          ".." + Number(hi) + " (" + whence + ") to 0..255");
  }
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
  if (!(west < bounds_[2] && east > bounds_[0] && south < bounds_[3] && north > bounds_[1]))
    return std::nullopt;

  TQuietErrors quiet;
  GDALDatasetH source = static_cast<GDALDatasetH>(Borrow());
  if (source == nullptr)
    throw ETileReadError(500, "cannot open raster " + path_ + " again: " + TQuietErrors::Last());
  struct TReturn {
    TRasterSource* Self;
    GDALDatasetH Dataset;
    ~TReturn() { Self->GiveBack(Dataset); }
  } giveBack{this, source};

  const TBandLayout layout = LayoutOf(source);
  // GDAL's own warp program, run as a library: the tile is exactly what
  // gdalwarp makes of it, including its choice of overview for a tile much
  // coarser than the raster. The alpha band it adds tells what the raster
  // covered, so that the rest can be made white whatever colour or palette
  // index 0 is. Palette indices are not colours (blending two of them makes a
  // third, unrelated one), so a paletted raster is sampled at the nearest pixel.
  const char* algorithm = layout.Palette != nullptr ? "near" : AlgorithmName(resampling_);
  char tileSize[] = "256";
  const std::string te[4] = {Number(west), Number(south), Number(east), Number(north)};
  std::vector<std::string> args = {"-of",       "MEM", "-t_srs", WebMercatorWkt(), "-te",    te[0], te[1],
                                   te[2],       te[3], "-ts",    tileSize,         tileSize, "-r",  algorithm,
                                   "-dstalpha", "-q"};
  // The added alpha band is of the raster's own type; it says 255 for
  // "covered" whatever that type, as the 8-bit one does.
  if (!scales_.empty()) args.insert(args.end(), {"-wo", "DST_ALPHA_MAX=255"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
  if (options == nullptr) throw ETileReadError(500, "raster " + path_ + ": GDAL refused the warp's options");
  int usageError = 0;
  CPLErrorReset();
  TDataset target(GDALWarp("", nullptr, 1, &source, options, &usageError));
  GDALWarpAppOptionsFree(options);
  // A part of the raster that cannot be read (a truncated file, a VRT that
  // loops) makes the warp fail, or leaves a failure behind it.
  if (target.Handle == nullptr || CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal)
    throw ETileReadError(500, "cannot read raster " + path_ + ": " + TQuietErrors::Last());
  if (GDALGetRasterXSize(target.Handle) != kTile || GDALGetRasterYSize(target.Handle) != kTile)
    throw ETileReadError(500, "raster " + path_ + ": the warp made no 256 x 256 tile");
  // The raster's bands (an alpha band of its own taken as such) and the
  // alpha band added last.
  const int bands = GDALGetRasterCount(target.Handle);
  if (bands < 2) throw ETileReadError(500, "raster " + path_ + ": the warp made no alpha band");

  std::vector<uint8_t> planes(static_cast<size_t>(bands) * kTile * kTile);
  std::vector<double> values;
  for (int b = 0; b < bands; ++b) {
    uint8_t* plane = planes.data() + static_cast<size_t>(b) * kTile * kTile;
    GDALRasterBandH band = GDALGetRasterBand(target.Handle, b + 1);
    CPLErr read = CE_None;
    if (static_cast<size_t>(b) < scales_.size()) {
      values.resize(static_cast<size_t>(kTile) * kTile);
      read = GDALRasterIO(band, GF_Read, 0, 0, kTile, kTile, values.data(), kTile, kTile, GDT_Float64, 0, 0);
      const auto [lo, hi] = scales_[static_cast<size_t>(b)];
      for (size_t i = 0; i < values.size(); ++i) {
        const double v = (values[i] - lo) * 255.0 / (hi - lo);
        // NaN, below the range and above it are clipped like the rest.
        plane[i] = !(v > 0) ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(std::lround(v));
      }
    } else {
      read = GDALRasterIO(band, GF_Read, 0, 0, kTile, kTile, plane, kTile, kTile, GDT_Byte, 0, 0);
    }
    if (read != CE_None)
      throw ETileReadError(500, "cannot read raster " + path_ + ": " + TQuietErrors::Last());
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
