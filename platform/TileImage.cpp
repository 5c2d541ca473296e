#include "platform/TileImage.h"

#include "platform/MemoryStream.h"
#include "platform/PngImage.h"

namespace satview {

std::optional<TTileBodyFormat> SniffTileBody(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return TTileBodyFormat::Jpeg;
  if (HasPngSignature(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return TTileBodyFormat::Png;
  return std::nullopt;
}

TTileImage::TTileImage() = default;
TTileImage::~TTileImage() = default;

void TTileImage::LoadFromStream(TMemoryStream& stream) {
  png_.reset();
  opacity_.clear();
  const int64_t start = stream.Position();
  const size_t count = static_cast<size_t>(stream.Size() - start);
  if (!HasPngSignature(stream.Memory() + start, count)) {
    jpeg_.LoadFromStream(stream);
    return;
  }
  // Drop the JPEG picture too, so that a failed PNG never leaves the previous
  // tile to be drawn.
  TMemoryStream nothing;
  jpeg_.LoadFromStream(nothing);
  png_ = DecodePng(stream.Memory() + start, count, &opacity_);
  stream.SetPosition(stream.Size());
}

int TTileImage::Width() { return png_ ? png_->Width() : jpeg_.Width(); }

int TTileImage::Height() { return png_ ? png_->Height() : jpeg_.Height(); }

void TTileImage::DrawOnto(TBitmap& dest, int x, int y) {
  if (png_) {
    png_->DrawOnto(dest, x, y);
  } else {
    jpeg_.DrawOnto(dest, x, y);
  }
}

const uint8_t* TTileImage::OpacityRow(int y) {
  if (!png_ || opacity_.empty() || y < 0 || y >= png_->Height()) return nullptr;
  return opacity_.data() + static_cast<size_t>(y) * static_cast<size_t>(png_->Width());
}

}  // namespace satview
