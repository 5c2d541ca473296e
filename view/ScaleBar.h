#pragma once

#include <cstdint>
#include <string>

#include "view/ViewNavigator.h"

namespace satview {

// The map's scale bar: a round length (1, 2 or 5 times a power of ten, in
// metres or kilometres) and how many picture pixels it spans along the
// parallel through the view's centre, the longest that fits MaxPixels.
struct TScaleBar {
  double Metres = 0;
  double Pixels = 0;
  std::string Label;  // "500 m", "2 km"
};

// Metres on the ground per picture pixel along the parallel at Lat, for a
// picture showing LonDegreesPerPixel degrees of longitude per pixel (on the
// sphere of the tiles' projection, radius 6378137 m).
double MetresPerPixel(double LonDegreesPerPixel, double Lat);

// The bar for View at most MaxPixels long; Pixels is 0 when no round length
// of at least 1 m fits.
TScaleBar ScaleBarFor(const TView& View, double MaxPixels);

}  // namespace satview
