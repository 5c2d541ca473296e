#pragma once

#include <string>

#include "picture/GeoReference.h"

namespace satview {

// The world file beside a picture: the extension's first and last letters
// and a 'w' ("x.png" -> "x.pgw", "x.tif" -> "x.tfw"), or ".wld" for a name
// without an extension.
std::string WorldFilePath(const std::string& PicturePath);
// The projection file beside a picture: "x.png" -> "x.prj".
std::string ProjectionFilePath(const std::string& PicturePath);

// The six lines of a world file: pixel width, two zero rotations, pixel
// height (negative), then the longitude and latitude of the CENTRE of the
// top-left pixel, each with enough digits to read back the same double.
std::string WorldFileText(const TGeoReference& Geo);
// The projection file's text: WGS 84 well-known text.
std::string ProjectionFileText();

}  // namespace satview
