/*
 * Copies a tile body into a memory stream and lets an image load from it; the decoder reuses one
 * of two member images, picked by accept mode.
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
  // Writing left the position past the last byte, so without this rewind the image would find
  // nothing to read.
  stream.SetPosition(0);
  image.LoadFromStream(stream);
}

}  // namespace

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
