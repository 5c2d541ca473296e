#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tools/tileserver/TileSource.h"

namespace tileserver {

enum class TResampling { Nearest, Bilinear, Cubic };

// Any raster GDAL reads, in any projection, warped on demand into the
// 256 x 256 Web Mercator (EPSG:3857) tiles of the pyramid. Tiles that miss
// the raster are not there; the part of a tile outside the raster is white.
// GDAL dataset handles are not safe to share, so each Fetch borrows a handle
// of its own from a pool that grows to the number of threads fetching at once.
class TRasterSource final : public TTileSource {
 public:
  // Raises ESourceError naming the file when GDAL cannot read it or it has no
  // georeferencing that reaches Web Mercator.
  TRasterSource(const std::string& path, TResampling resampling);
  ~TRasterSource() override;
  TRasterSource(const TRasterSource&) = delete;
  TRasterSource& operator=(const TRasterSource&) = delete;

  std::optional<TSourceTile> Fetch(const satview::TTileId& tile) override;

  // The raster's bounds in Web Mercator metres: west, south, east, north.
  const double* Bounds() const { return bounds_; }
  // Dataset handles opened so far (one per thread that fetched at once).
  size_t HandlesOpened() const;

 private:
  void* Borrow();
  void GiveBack(void* dataset);

  std::string path_;
  TResampling resampling_;
  double bounds_[4] = {0, 0, 0, 0};
  mutable std::mutex poolMutex_;
  std::vector<void*> idle_;
  size_t opened_ = 0;
};

}  // namespace tileserver
