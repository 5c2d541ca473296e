#pragma once

#include <memory>
#include <optional>
#include <string>

#include "picture/AtomicFile.h"
#include "picture/PictureWriter.h"

namespace satview {

// A TIFF of 8-bit RGB (RGBA, the alpha unassociated, with Options.Alpha) in
// strips of kRowsPerStrip rows, deflate-compressed with horizontal
// differencing, each strip compressed as soon as its rows have arrived, on
// Options.CompressionThreads threads. With Geo it is a GeoTIFF: geographic WGS 84 (EPSG:4326),
// pixel-is-area, placed by a pixel scale and a tie point at the outer corner
// of the top-left pixel. A picture whose file could pass 4 GiB is a BigTIFF.
class TGeoTiffWriter : public TPictureWriter {
 public:
  static constexpr int kRowsPerStrip = 16;

  TGeoTiffWriter(const std::string& Path, int Width, int Height, const std::optional<TGeoReference>& Geo,
                 const TPictureOptions& Options = {});
  ~TGeoTiffWriter() override;

  // Whether a Width x Height picture is written as a BigTIFF.
  static bool NeedsBigTiff(int Width, int Height, int Samples = 3);

  struct TState;

 protected:
  void WriteRow(const uint32_t* Row, const uint8_t* Coverage) override;
  void Complete() override;

 private:
  [[noreturn]] void Fail(const char* what);

  TAtomicFile file_;
  std::unique_ptr<TState> state_;
};

}  // namespace satview
