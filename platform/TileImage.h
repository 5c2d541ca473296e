#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Graphics.h"
#include "platform/JpegImage.h"

namespace satview {

class TMemoryStream;

// The kind of an encoded tile, told by its first bytes.
enum class TTileBodyFormat { Jpeg, Png };
// Nothing for bytes that are neither a JPEG nor a PNG file.
std::optional<TTileBodyFormat> SniffTileBody(std::string_view bytes);

struct TPictureSides {
  uint32_t Width = 0;
  uint32_t Height = 0;
};

// A JPEG's or PNG's width and height as its header gives them, read without
// decoding: what a picture too large to decode says of itself. Nothing when
// the bytes hold no such header.
std::optional<TPictureSides> SidesOfTileBody(std::string_view bytes);

// Whether a picture of these sides is larger than a tile may be: the decoders
// refuse a PNG with a side above kMaxPngSide and a JPEG of more pixels than a
// square of that side.
bool TooLargeForATile(TTileBodyFormat format, const TPictureSides& sides);

// A tile picture that is either a JPEG or a PNG file. A body that starts with
// the PNG signature is decoded as PNG when it is loaded; any other body goes
// to TJPEGImage unchanged, so its loading, drawing and errors (EJPEG 53 for a
// body that is neither, 42 for an empty one) stay exactly those of a JPEG tile.
class TTileImage : public TGraphic {
 public:
  TTileImage();
  ~TTileImage() override;
  TTileImage(const TTileImage&) = delete;
  TTileImage& operator=(const TTileImage&) = delete;

  // Takes every byte from the stream's position to its end and drops the
  // previous picture. Raises EPNG for a PNG body that cannot be decoded (the
  // image is then empty), and whatever TJPEGImage raises for any other body.
  void LoadFromStream(TMemoryStream& stream);

  bool IsPng() const { return png_ != nullptr; }
  int Width() override;
  int Height() override;
  void DrawOnto(TBitmap& dest, int x, int y) override;
  // A PNG's alpha channel or tRNS, row by row; null for a JPEG.
  const uint8_t* OpacityRow(int y) override;

 private:
  TJPEGImage jpeg_;
  std::unique_ptr<TBitmap> png_;
  std::vector<uint8_t> opacity_;  // empty unless the PNG has transparency
};

}  // namespace satview
