/*
 * Feeds a picture's rows, in order, to a format's WriteRow and closes it with Complete.
 * OpenPictureWriter picks the format, callers then pass rows through WriteRows until the height is
 * reached, and Finish ends the picture. The written_, failed_ and finished_ members enforce that
 * order, and an exception from WriteRow or Complete leaves the writer unusable.
 */
#include "picture/PictureWriter.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/Errors.h"
#include "picture/GeoTiffWriter.h"
#include "picture/PngWriter.h"
#include "platform/Graphics.h"

namespace satview {

TPictureWriter::TPictureWriter(const std::string& Path, int Width, int Height, bool Alpha)
    : path_(Path), width_(Width), height_(Height), alpha_(Alpha) {
  if (Width < 1 || Height < 1) {
    throw Exception("cannot write '" + Path + "': a picture needs at least one pixel, got " +
                    std::to_string(Width) + "x" + std::to_string(Height));
  }
  // Holds one row and is reused for each: a width of 100 takes 300 bytes, or 400 with alpha.
  samples_.resize(static_cast<size_t>(Width) * (Alpha ? 4 : 3));
}

void TPictureWriter::CheckRoomFor(int Count) const {
  if (failed_) throw Exception("cannot write '" + path_ + "': an earlier write failed");
  if (finished_) throw Exception("cannot write '" + path_ + "': the picture is already finished");
  // Comparing with the rows left avoids the overflow that written_ + Count could have. With 96 of
  // 100 rows written, 4 pass and 5 throw.
  if (Count < 0 || Count > height_ - written_) {
    throw Exception("cannot write '" + path_ + "': " + std::to_string(Count) + " rows given where " +
                    std::to_string(height_ - written_) + " remain");
  }
}

void TPictureWriter::WriteRows(const uint32_t* Rows, int Count) { WriteRows(Rows, nullptr, Count); }

void TPictureWriter::WriteRows(const uint32_t* Rows, const uint8_t* Coverage, int Count) {
  CheckRoomFor(Count);
  try {
    for (int i = 0; i < Count; ++i) {
      // Multiplied as size_t because a large picture's pixel offset can exceed an int.
      const size_t offset = static_cast<size_t>(i) * static_cast<size_t>(width_);
      WriteRow(Rows + offset, Coverage ? Coverage + offset : nullptr);
      // Counted only after WriteRow returns, so during the call written_ is the zero-based index
      // of the current row.
      ++written_;
    }
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void TPictureWriter::WriteRows(const TBitmap& Band) {
  if (Band.Empty()) return;
  if (Band.Width() != width_) {
    throw Exception("cannot write '" + path_ + "': a band of width " + std::to_string(Band.Width()) +
                    " for a picture of width " + std::to_string(width_));
  }
  // Checks the whole band first, so one that is too tall is refused before any of its rows is
  // written.
  CheckRoomFor(Band.Height());
  for (int y = 0; y < Band.Height(); ++y) WriteRows(Band.ScanLine(y), 1);
}

void TPictureWriter::Finish() {
  if (failed_) throw Exception("cannot write '" + path_ + "': an earlier write failed");
  // A second Finish after a successful one does nothing.
  if (finished_) return;
  if (written_ != height_) {
    throw Exception("cannot write '" + path_ + "': " + std::to_string(written_) + " of " +
                    std::to_string(height_) + " rows written");
  }
  try {
    Complete();
  } catch (...) {
    failed_ = true;
    throw;
  }
  finished_ = true;
}

// Takes red, green and blue from bits 16-23, 8-15 and 0-7, so 0x00112233 becomes 11 22 33 in hex;
// the top byte is ignored. The result points into samples_ and lasts only until the next call.
const uint8_t* TPictureWriter::ToSamples(const uint32_t* Row, const uint8_t* Coverage) {
  uint8_t* out = samples_.data();
  for (int x = 0; x < width_; ++x) {
    const uint32_t p = Row[x];
    *out++ = static_cast<uint8_t>(p >> 16);
    *out++ = static_cast<uint8_t>(p >> 8);
    *out++ = static_cast<uint8_t>(p);
    // Without Coverage every pixel is opaque.
    if (alpha_) *out++ = Coverage ? Coverage[x] : 255;
  }
  return samples_.data();
}

namespace {

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

std::unique_ptr<TPictureWriter> OpenPictureWriter(const std::string& Path, int Width, int Height,
                                                  const std::optional<TGeoReference>& Geo,
                                                  const TPictureOptions& Options) {
  // Chosen before a writer is constructed, so an unsupported name throws without creating a file.
  const std::string ext = LowerExtension(Path);
  if (ext == ".png")
    return std::make_unique<TPngWriter>(Path, Width, Height, Geo, TPngCompression::Default, Options);
  if (ext == ".tif" || ext == ".tiff") {
    return std::make_unique<TGeoTiffWriter>(Path, Width, Height, Geo, Options);
  }
  throw Exception("cannot write '" + Path +
                  "': the name must end in .png, .tif or .tiff to choose the format");
}

void WritePicture(const TBitmap& Bitmap, const std::string& Path, const std::optional<TGeoReference>& Geo) {
  std::unique_ptr<TPictureWriter> writer = OpenPictureWriter(Path, Bitmap.Width(), Bitmap.Height(), Geo);
  writer->WriteRows(Bitmap);
  writer->Finish();
}

}  // namespace satview
