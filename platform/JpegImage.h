#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Graphics.h"

namespace satview {

class TMemoryStream;

// A JPEG picture: loading keeps the compressed bytes and reads the header at
// once; the pixels are decoded on the first draw and reused until the next load.
// Every fatal decoder error raises EJPEG ("Erreur JPEG #<code>").
class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  ~TJPEGImage() override;
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  // Takes every byte from the stream's position to its end, drops the previous
  // picture, and reads the header (EJPEG 53 when the data has no start-of-image
  // marker). Empty data loads without error and leaves an empty image.
  void LoadFromStream(TMemoryStream& stream);

  int Width() override { return width_; }
  int Height() override { return height_; }
  bool Empty() const { return data_.empty(); }
  bool Grayscale() const { return grayscale_; }
  bool ProgressiveEncoding() const { return progressive_; }

  // Decodes if needed, then copies the pixels with the top-left at (x, y) of dest.
  void DrawOnto(TBitmap& dest, int x, int y) override;

 private:
  void Decode();

  std::vector<uint8_t> data_;
  int width_ = 0;
  int height_ = 0;
  bool grayscale_ = false;
  bool progressive_ = false;
  std::unique_ptr<TBitmap> decoded_;
};

// Bits per pixel of the display, found once at start; 8 or fewer makes colour
// files decode through the 236-colour quantiser too. Defaults to 32.
void SetDisplayBitsPerPixel(int bits);
int DisplayBitsPerPixel();

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::TJPEGImage;
