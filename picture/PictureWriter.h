#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/GeoReference.h"

namespace satview {

class TBitmap;

// Writes a picture to a file row by row, top to bottom, so that a picture
// filled in horizontal bands never has to be whole in memory. Pixels are
// 0xFFRRGGBB, as in TBitmap; the file holds 8-bit RGB. The file appears at
// its path only when Finish succeeds; a writer destroyed without a
// successful Finish (an error, an exception in the caller) leaves no file
// behind and whatever was at the path untouched. Errors throw Exception.
class TPictureWriter {
 public:
  virtual ~TPictureWriter() = default;
  TPictureWriter(const TPictureWriter&) = delete;
  TPictureWriter& operator=(const TPictureWriter&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int RowsWritten() const { return written_; }

  // Count rows of Width() pixels each, one after the other in memory.
  void WriteRows(const uint32_t* Rows, int Count);
  // Every row of Band, which must be Width() pixels wide.
  void WriteRows(const TBitmap& Band);
  // Completes the file and puts it in place; all Height() rows must have
  // been written.
  void Finish();

 protected:
  // Throws Exception unless both sides are at least 1.
  TPictureWriter(const std::string& Path, int Width, int Height);

  virtual void WriteRow(const uint32_t* Row) = 0;
  virtual void Complete() = 0;

  // 8-bit RGB of one row, in a buffer owned by the writer.
  const uint8_t* ToRgb(const uint32_t* Row);
  const std::string& Path() const { return path_; }

 private:
  void CheckRoomFor(int Count) const;

  std::string path_;
  int width_;
  int height_;
  int written_ = 0;
  bool finished_ = false;
  bool failed_ = false;
  std::vector<uint8_t> rgb_;
};

// A writer for Path chosen by its extension (any case): ".png" writes a PNG,
// plus its world file and projection file when Geo is given; ".tif" and
// ".tiff" write a GeoTIFF (a plain TIFF without Geo). Any other extension
// throws Exception before anything is created.
std::unique_ptr<TPictureWriter> OpenPictureWriter(const std::string& Path, int Width, int Height,
                                                  const std::optional<TGeoReference>& Geo);

// Writes Bitmap whole through OpenPictureWriter.
void WritePicture(const TBitmap& Bitmap, const std::string& Path,
                  const std::optional<TGeoReference>& Geo = std::nullopt);

}  // namespace satview
