#pragma once

#include <memory>
#include <string>

#include "fetch/TileSource.h"
#include "platform/JpegImage.h"
#include "platform/TileImage.h"

namespace satview {

class TGraphic;

// Turns tile bodies into pictures, as the caller accepts them: JPEG only
// (a body that is not a JPEG image raises EJPEG 53), or JPEG or PNG. One
// object serves every tile of a fill in turn.
class TTileDecoder {
 public:
  explicit TTileDecoder(TMediaAccept Accept) : accept_(Accept) {}

  // The picture of Body, valid until the next call; raises what loading
  // raises.
  TGraphic& Load(const std::string& Body);

 private:
  TMediaAccept accept_;
  TJPEGImage jpeg_;
  TTileImage any_;
};

// The picture of Body decoded whole, on whatever thread calls: drawing it
// gives what drawing TTileDecoder(Accept).Load(Body) gives, and it holds no
// state shared with other pictures. Null when Body does not load or decode,
// or holds no pixels: then the caller's own decoder meets the same fault and
// raises it where it always has.
std::shared_ptr<TGraphic> DecodeTilePicture(TMediaAccept Accept, const std::string& Body);

// Loads Body into Image, raising what loading raises (EJPEG 53 for a body
// that is not a JPEG image).
void LoadTileBody(TJPEGImage& Image, const std::string& Body);
// The same into an image that also takes PNG.
void LoadTileBody(TTileImage& Image, const std::string& Body);

}  // namespace satview
