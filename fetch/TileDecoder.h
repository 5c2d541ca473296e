#pragma once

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

// Loads Body into Image, raising what loading raises (EJPEG 53 for a body
// that is not a JPEG image).
void LoadTileBody(TJPEGImage& Image, const std::string& Body);
// The same into an image that also takes PNG.
void LoadTileBody(TTileImage& Image, const std::string& Body);

}  // namespace satview
