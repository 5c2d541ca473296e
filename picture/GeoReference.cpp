#include "picture/GeoReference.h"

#include <cmath>

#include "base/Errors.h"

namespace satview {

// The painter evaluates its mapping in extended precision; inverting it in
// plain double would add a second rounding (of -B, of 1 / A) before the one
// that stores the result.
TGeoReference GeoReferenceOf(const TPictureMapping& Mapping) {
  for (const double v : {Mapping.A, Mapping.B, Mapping.C, Mapping.E}) {
    if (!std::isfinite(v)) throw Exception("the picture's mapping is not finite");
  }
  if (Mapping.A == 0 || Mapping.C == 0) throw Exception("the picture's mapping has no scale");
  const long double a = Mapping.A;
  const long double c = Mapping.C;
  TGeoReference geo;
  geo.West = static_cast<double>(-static_cast<long double>(Mapping.B) / a);
  geo.North = static_cast<double>(-static_cast<long double>(Mapping.E) / c);
  geo.PixelWidth = static_cast<double>(1.0L / a);
  geo.PixelHeight = static_cast<double>(1.0L / c);
  return geo;
}

const char kWgs84Wkt[] =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,"
    "AUTHORITY[\"EPSG\",\"9122\"]],AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\",EAST],"
    "AUTHORITY[\"EPSG\",\"4326\"]]";

}  // namespace satview
