#pragma once

#include "tiles/PictureMapping.h"

namespace satview {

// Where a picture lies on the earth: the outer corner of its top-left pixel
// and the size of one pixel, in degrees of WGS 84 longitude and latitude.
// PixelHeight is negative: rows go south.
struct TGeoReference {
  double West = 0;
  double North = 0;
  double PixelWidth = 0;
  double PixelHeight = 0;
};

// The georeference of a picture painted with Mapping. The painter places
// every tile with x = A * lon + B and y = C * lat + E, so the picture's edge
// x = 0 lies at lon = -B / A, y = 0 at lat = -E / C, and one pixel spans 1 / A
// by 1 / C degrees. These are the corners the pixels were really drawn at:
// the requested area only went into the constants after the fill reshaped
// the picture and after A, B, C and E were rounded to doubles, so reading
// the corners back from the area would misplace the picture by those
// roundings. A and C must be non-zero and all four finite, else Exception.
TGeoReference GeoReferenceOf(const TPictureMapping& Mapping);

// The well-known text of WGS 84 (EPSG:4326), as GDAL writes it.
extern const char kWgs84Wkt[];

}  // namespace satview
