#pragma once

#include <cstddef>
#include <cstdint>

namespace satview {

// The TIFF encoder lives in a module of its own (libtiff and libgeotiff pull
// in PROJ, curl, Kerberos and more), loaded only when a TIFF is written, so
// that every other run starts without them. This header is all the module and
// its loader share: plain types only, no exception crosses between them.

// Where the picture lies, as TGeoReference holds it.
struct TTiffPlacement {
  double West = 0;
  double North = 0;
  double PixelWidth = 0;
  double PixelHeight = 0;
};

struct TTiffLayout {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t RowsPerStrip = 0;
  bool Big = false;  // a BigTIFF
  // 3: RGB; 4: RGB and an unassociated alpha.
  uint32_t Samples = 3;
  // Threads that compress strips besides the caller's; 0 compresses each
  // strip on the caller's thread as it fills.
  uint32_t CompressionThreads = 0;
  // The Copyright tag's text, terminated; null or empty: no such tag.
  const char* Copyright = nullptr;
};

// One TIFF being written to a descriptor the caller owns and keeps open.
// On a false return Message() says why (libtiff's first error, else what
// failed) and errno is as the failing call left it.
class TTiffEncoder {
 public:
  virtual ~TTiffEncoder() = default;
  // Pixels is Width pixels of Samples 8-bit samples each, rows in order.
  virtual bool WriteRow(const uint8_t* Pixels, uint32_t Row) = 0;
  // Writes the last strip and the directory.
  virtual bool Finish() = 0;
  virtual const char* Message() const = 0;
};

// The module's one entry point: a new encoder, or null with the reason in
// Message (MessageSize bytes, always terminated). Geo null: a plain TIFF.
using TOpenTiffEncoder = TTiffEncoder* (*)(int Fd, const char* Name, const TTiffLayout* Layout,
                                           const TTiffPlacement* Geo, char* Message, size_t MessageSize);
inline constexpr char kOpenTiffEncoderSymbol[] = "satview_open_tiff_encoder";

}  // namespace satview
