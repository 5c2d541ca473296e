#include "platform/TileImage.h"

#include "platform/MemoryStream.h"
#include "platform/PngImage.h"

namespace satview {

std::optional<TTileBodyFormat> SniffTileBody(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return TTileBodyFormat::Jpeg;
  if (HasPngSignature(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
    return TTileBodyFormat::Png;
  return std::nullopt;
}

namespace {

uint32_t BigEndian16(std::string_view bytes, size_t at) {
  return uint32_t{static_cast<uint8_t>(bytes[at])} << 8 | static_cast<uint8_t>(bytes[at + 1]);
}

uint32_t BigEndian32(std::string_view bytes, size_t at) {
  return BigEndian16(bytes, at) << 16 | BigEndian16(bytes, at + 2);
}

// The first start-of-frame segment's sides. Every step moves forward by at
// least two bytes and reads only what the size check before it allows.
std::optional<TPictureSides> JpegSides(std::string_view bytes) {
  size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<uint8_t>(bytes[at]) != 0xFF) return std::nullopt;
    const uint8_t marker = static_cast<uint8_t>(bytes[at + 1]);
    if (marker == 0xFF) {  // a fill byte before the marker
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length follows
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // the frame header comes before these
    const uint32_t length = BigEndian16(bytes, at + 2);
    if (length < 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 9 > bytes.size()) return std::nullopt;
      return TPictureSides{BigEndian16(bytes, at + 7), BigEndian16(bytes, at + 5)};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TPictureSides> SidesOfTileBody(std::string_view bytes) {
  const std::optional<TTileBodyFormat> format = SniffTileBody(bytes);
  if (!format) return std::nullopt;
  if (*format == TTileBodyFormat::Jpeg) return JpegSides(bytes);
  // IHDR is the first chunk, right after the signature and its length.
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  return TPictureSides{BigEndian32(bytes, 16), BigEndian32(bytes, 20)};
}

bool TooLargeForATile(TTileBodyFormat format, const TPictureSides& sides) {
  if (format == TTileBodyFormat::Png) return sides.Width > kMaxPngSide || sides.Height > kMaxPngSide;
  return uint64_t{sides.Width} * sides.Height > uint64_t{kMaxPngSide} * kMaxPngSide;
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
