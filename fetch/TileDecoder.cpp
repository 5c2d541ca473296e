/*
 * Loads tile bodies into images through an in-memory stream, either into a decoder's reused
 * members or, decoded in full, into a fresh image the caller shares.
 */
#include "fetch/TileDecoder.h"

#include "platform/Graphics.h"
#include "platform/MemoryStream.h"

namespace satview {

namespace {

template <class TImage>
void LoadBody(TImage& image, const std::string& body) {
  TMemoryStream stream;
  stream.Write(body.data(), body.size());
  // Writing leaves the position at the end; without the rewind the load would find no bytes.
  stream.SetPosition(0);
  image.LoadFromStream(stream);
}

// Loading a JPEG reads only its header; a draw decodes every scan line and
// the image keeps them for the caller's draws.
template <class TImage>
std::shared_ptr<TGraphic> DecodeWhole(const std::string& body) {
  auto image = std::make_shared<TImage>();
  LoadBody(*image, body);
  if (image->Width() <= 0 || image->Height() <= 0) return nullptr;
  // One pixel is target enough: the draw is wanted for the decoding it forces in the image, not
  // for what lands here.
  TBitmap pixel;
  pixel.SetWidth(1);
  pixel.SetHeight(1);
  pixel.Canvas().Draw(0, 0, *image);
  return image;
}

}  // namespace

std::shared_ptr<TGraphic> DecodeTilePicture(TMediaAccept accept, const std::string& body) {
  try {
    if (accept == TMediaAccept::JpegOnly) return DecodeWhole<TJPEGImage>(body);
    return DecodeWhole<TTileImage>(body);
  } catch (...) {
    // Reached from a failed load as well as from a failed draw.
    return nullptr;
  }
}

void LoadTileBody(TJPEGImage& image, const std::string& body) { LoadBody(image, body); }

void LoadTileBody(TTileImage& image, const std::string& body) { LoadBody(image, body); }

TGraphic& TTileDecoder::Load(const std::string& body) {
  if (accept_ == TMediaAccept::JpegOnly) {
    LoadBody(jpeg_, body);
    return jpeg_;
  }
  LoadBody(any_, body);
  return any_;
}

}  // namespace satview
