#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/tileserver/ServedSource.h"

namespace tileserver {

enum class TResampling { Nearest, Bilinear, Cubic };

// How the values of bands that are not 8-bit become 0..255: linearly from
// Min..Max, values beyond clipped, as gdal_translate -scale MIN MAX does. With
// Given false, Min and Max are each band's own minimum and maximum.
struct TValueScale {
  bool Given = false;
  double Min = 0;
  double Max = 0;
};

// Any raster GDAL reads, in any projection, warped on demand into the
// 256 x 256 Web Mercator (EPSG:3857) tiles of the pyramid. Tiles that miss
// the raster are not there; the part of a tile outside the raster is white.
// GDAL dataset handles are not safe to share, so each Fetch borrows a handle
// of its own from a pool that grows to the number of threads fetching at once.
class TRasterSource final : public TServedSource {
 public:
  // Raises ESourceError naming the file when GDAL cannot read it or it has no
  // georeferencing that reaches Web Mercator.
  TRasterSource(const std::string& path, TResampling resampling, TValueScale scale = {});
  ~TRasterSource() override;
  TRasterSource(const TRasterSource&) = delete;
  TRasterSource& operator=(const TRasterSource&) = delete;

  std::optional<TSourceTile> Fetch(const satview::TTileId& tile) override;

  // The raster's bounds in Web Mercator metres: west, south, east, north.
  const double* Bounds() const { return bounds_; }
  // What was done to the bands' values, one line per band that is not
  // 8-bit ("band 1 (UInt16) scaled from 0..4095 to 0..255: ..."); empty for
  // an 8-bit raster.
  const std::vector<std::string>& ScaleNotes() const { return scaleNotes_; }
  // Dataset handles opened so far (one per thread that fetched at once).
  size_t HandlesOpened() const;

 private:
  // Fills scales_ when a colour band is not 8-bit.
  void ChooseScales(void* dataset, const TValueScale& scale);
  void* Borrow();
  void GiveBack(void* dataset);

  std::string path_;
  TResampling resampling_;
  // Per colour band of a raster that is not 8-bit: the values mapped to 0 and
  // 255; empty for an 8-bit raster, whose values are used as they are.
  std::vector<std::pair<double, double>> scales_;
  std::vector<std::string> scaleNotes_;
  double bounds_[4] = {0, 0, 0, 0};
  mutable std::mutex poolMutex_;
  std::vector<void*> idle_;
  size_t opened_ = 0;
};

}  // namespace tileserver
