#pragma once

#include <memory>
#include <optional>
#include <string>

#include "picture/AtomicFile.h"
#include "picture/PictureWriter.h"

namespace satview {

// A TIFF of 8-bit RGB in strips of kRowsPerStrip rows, deflate-compressed
// with horizontal differencing, each strip compressed as soon as its rows
// have arrived. With Geo it is a GeoTIFF: geographic WGS 84 (EPSG:4326),
// pixel-is-area, placed by a pixel scale and a tie point at the outer corner
// of the top-left pixel. A picture whose file could pass 4 GiB is a BigTIFF.
class TGeoTiffWriter : public TPictureWriter {
 public:
  static constexpr int kRowsPerStrip = 16;

  TGeoTiffWriter(const std::string& Path, int Width, int Height, const std::optional<TGeoReference>& Geo);
  ~TGeoTiffWriter() override;

  // Whether a Width x Height picture is written as a BigTIFF.
  static bool NeedsBigTiff(int Width, int Height);

  struct TState;

 protected:
  void WriteRow(const uint32_t* Row) override;
  void Complete() override;

 private:
  [[noreturn]] void Fail(const char* what);

  TAtomicFile file_;
  std::unique_ptr<TState> state_;
};

}  // namespace satview
