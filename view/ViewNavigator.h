#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fetch/TileSourceInfo.h"
#include "render/TilePainter.h"
#include "tiles/TileGeometry.h"

namespace satview {

// Moving about the world from the picture on screen: the area of the next fill
// from a wheel step, a drag or a key. Every move keeps the area's spans in the
// same proportion, so the fill gives a picture of the same size, and keeps the
// area inside the world that the tiles cover.

// The world the tiles cover: all longitudes, and the latitudes of the Mercator
// square (those of tile (0, 0) at level 20).
inline constexpr double kWorldWest = -180;
inline constexpr double kWorldEast = 180;
inline constexpr double kWorldNorth = 85.0511287798066;
inline constexpr double kWorldSouth = -kWorldNorth;

// What a fill left on screen: the area filled and the size of its picture,
// which shows Area through PictureMapping(Area, Width, Height).
struct TView {
  TGeoRect Area;
  int32_t Width = 0;
  int32_t Height = 0;
};

struct TLonLat {
  double Lon = 0;
  double Lat = 0;
};

// The point at picture position (X, Y), the inverse of Mapping. Positions are
// continuous: pixel (i, j) covers [i, i + 1) x [j, j + 1).
TLonLat PictureToLonLat(const TPictureMapping& Mapping, double X, double Y);

// True when (X, Y) lies on View's picture.
bool OnPicture(const TView& View, double X, double Y);

// The least detailed level whose pixels per degree of longitude reach what
// View's picture needs from Source's tiles, within Source's zooms: the level
// its fill used.
int32_t ViewLevel(const TView& View, const TTileSourceInfo& Source = {});

// True when a fill of Area into View's picture needs more pixels per degree of
// longitude than level 0 has; such a fill would only enlarge level 0's tiles.
// Equal is not too deep: level 0 then reaches the need exactly.
bool TooDeep(const TView& View, const TGeoRect& Area);

// Area moved inside the world: an area wider or taller than the world is first
// shrunk about its centre, both spans by the same factor, until it fits; then
// it is shifted back across the edge it crosses.
TGeoRect ClampToWorld(const TGeoRect& Area);

enum class TZoom { In, Out };
enum class TPanKey { Left, Right, Up, Down };

// Each returns the area of the next fill, or nothing when the move is refused
// or leaves the area as it is (at the world's edge).

// Zooms by 2 about picture position (X, Y): the point there stays there. A
// zoom in that would be TooDeep is refused.
std::optional<TGeoRect> ZoomAbout(const TView& View, double X, double Y, TZoom Zoom);
// The area of a zoom by 2 about picture position (X, Y), before it is kept
// on the world; View has a picture.
TGeoRect ZoomedAbout(const TView& View, double X, double Y, TZoom Zoom);
// What a pan by a quarter of the picture towards Key moves the picture's
// contents by, in pixels (x east, y south).
struct TPixelStep {
  double Dx = 0;
  double Dy = 0;
};
TPixelStep QuarterStep(const TView& View, TPanKey Key);
// Zooms by 2 about the picture's centre.
std::optional<TGeoRect> ZoomAboutCentre(const TView& View, TZoom Zoom);
// Moves the picture's contents by (Dx, Dy) pixels, x east and y south: the
// point under a drag's start comes under its end.
std::optional<TGeoRect> PanByPixels(const TView& View, double Dx, double Dy);
// Moves the view a quarter of the picture towards Key: Left shows more of the
// west, Up more of the north.
std::optional<TGeoRect> PanByQuarter(const TView& View, TPanKey Key);

// Whole wheel steps of 120 eighths of a degree, collected across events as
// touchpads send them in small pieces. Returns +1 (towards zooming in), -1 or
// 0 for one event; steps beyond the first in one event are dropped, so a fast
// spin asks for one fill per event.
class TWheelSteps {
 public:
  int Add(int AngleDelta);

 private:
  int pending_ = 0;
};

// A rectangle in picture pixels, edges continuous.
struct TPictureRect {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
};

// Where From's picture lies in To's picture: both show longitude and latitude
// linearly, so the old picture only needs scaling and moving to stand in for
// the new one until its tiles arrive. A point of From lands on the pixel that
// shows the same lon/lat in To.
TPictureRect PicturePlacement(const TView& From, const TView& To);

// The status shown beside the picture: the area (W,S,E,N, 6 decimals), its
// level beside the zoom as map users count it (0 is the whole world in one
// tile) and the point under the pointer when the pointer is on the picture.
// Empty before the first fill.
std::string ViewStatusText(const std::optional<TView>& View, const std::optional<TLonLat>& Pointer,
                           const TTileSourceInfo& Source = {});

// Value in fixed notation with 6 decimals and the C locale's point, whatever
// the process locale is, appended to Out.
void AppendFixed(std::string& Out, double Value);

// The line under the picture while a fill runs: "3 of 20 tiles".
std::string FillProgressText(const TFillProgress& Progress);

}  // namespace satview
