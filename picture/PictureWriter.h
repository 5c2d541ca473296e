#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/GeoReference.h"

namespace satview {

class TBitmap;

// What an export carries besides its colours. Left as it is, a file holds
// 8-bit RGB and nothing else.
struct TPictureOptions {
  // A fourth sample, alpha: how much of each pixel holds imagery, as given
  // with its row (WriteRows with Coverage); rows given without are opaque.
  bool Alpha = false;
  // Whose imagery it is, written as the file's copyright text (TIFF's
  // Copyright tag, PNG's "Copyright" text); empty: none.
  std::string Copyright;
  // A TIFF's strips are compressed on this many threads besides the writing
  // one; -1: as many as the machine has, up to 8; 0: on the writing thread.
  int CompressionThreads = -1;
};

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
  // The same with each pixel's coverage, Width() bytes a row (0: nothing,
  // 255: wholly imagery), which a writer with an alpha sample writes as its
  // alpha and any other ignores. Null Coverage: opaque.
  void WriteRows(const uint32_t* Rows, const uint8_t* Coverage, int Count);
  // Every row of Band, which must be Width() pixels wide.
  void WriteRows(const TBitmap& Band);
  // Completes the file and puts it in place; all Height() rows must have
  // been written.
  void Finish();

 protected:
  // Throws Exception unless both sides are at least 1.
  TPictureWriter(const std::string& Path, int Width, int Height, bool Alpha = false);

  // Coverage: Width() bytes, or null for an opaque row.
  virtual void WriteRow(const uint32_t* Row, const uint8_t* Coverage) = 0;
  virtual void Complete() = 0;

  // 8-bit RGB of one row, or RGBA when the writer has alpha, in a buffer
  // owned by the writer.
  const uint8_t* ToSamples(const uint32_t* Row, const uint8_t* Coverage);
  bool HasAlpha() const { return alpha_; }
  const std::string& Path() const { return path_; }

 private:
  void CheckRoomFor(int Count) const;

  std::string path_;
  int width_;
  int height_;
  int written_ = 0;
  bool finished_ = false;
  bool failed_ = false;
  bool alpha_ = false;
  std::vector<uint8_t> samples_;
};

// A writer for Path chosen by its extension (any case): ".png" writes a PNG,
// plus its world file and projection file when Geo is given; ".tif" and
// ".tiff" write a GeoTIFF (a plain TIFF without Geo). Any other extension
// throws Exception before anything is created.
std::unique_ptr<TPictureWriter> OpenPictureWriter(const std::string& Path, int Width, int Height,
                                                  const std::optional<TGeoReference>& Geo,
                                                  const TPictureOptions& Options = {});

// Writes Bitmap whole through OpenPictureWriter.
void WritePicture(const TBitmap& Bitmap, const std::string& Path,
                  const std::optional<TGeoReference>& Geo = std::nullopt);

}  // namespace satview
