#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "settings/Settings.h"
#include "tiles/TileGeometry.h"
#include "view/ViewNavigator.h"

namespace satview {

// The map layout's view: an area whose shape is the window's, so that its
// fill covers the whole window. The picture shows longitude and latitude
// linearly, a pixel spanning 3/4 as many degrees of latitude as of longitude
// (the fill's fixed aspect).

// The area that shows at least Wanted in a window of Width x Height pixels:
// Wanted grown about its centre along one axis to the window's shape, then
// kept inside the world. A window without pixels gets Wanted as it is.
TGeoRect FitAreaToWindow(const TGeoRect& Wanted, int32_t Width, int32_t Height);

// The area of View in a window resized to Width x Height: the same centre and
// the same degrees per pixel, so that a resize shows more or less of the map
// rather than scaling it; kept inside the world.
TGeoRect ResizedArea(const TView& View, int32_t Width, int32_t Height);

// The area centred on Centre at LonDegreesPerPixel in a window of Width x
// Height pixels, kept inside the world.
TGeoRect AreaAbout(const TLonLat& Centre, double LonDegreesPerPixel, int32_t Width, int32_t Height);

// Degrees of longitude per pixel at a zoom as map users count it (0..20):
// the scale of that zoom's tiles, so that a fill at that scale uses them.
double LonDegreesPerPixelAtZoom(int Zoom);

// The map layout may show more than the world: it zooms out until the whole
// world fits in the window, and what lies outside the world is drawn in
// kOutsideWorld rather than asked of the tiles.

// A neutral grey, as 0xFFRRGGBB.
inline constexpr uint32_t kOutsideWorld = 0xFFD0D0D0u;

// Area covers the world the tiles cover, both axes.
bool ShowsWholeWorld(const TGeoRect& Area);

// Area kept on the world without changing its spans: along an axis it spans
// more of than the world, centred on the world; from north to south, when
// shorter, shifted back across the edge it crosses. From west to east the
// world wraps, as web maps do: a span of 360 degrees or less may cross the
// antimeridian, and is moved by whole turns so that its centre lies within
// -180 and 180.
TGeoRect PlaceInWorld(const TGeoRect& Area);

// Lon moved by whole turns to within -180 and 180; a longitude there is
// returned as it is.
double WrapLongitude(double Lon);

// The map layout's moves, as ZoomAbout, ZoomAboutCentre, PanByPixels and
// PanByQuarter, but kept on the world by PlaceInWorld rather than inside it:
// a zoom out may go past the world's edges, and is refused only once the
// view shows the whole world.
std::optional<TGeoRect> MapZoomAbout(const TView& View, double X, double Y, TZoom Zoom);
std::optional<TGeoRect> MapZoomAboutCentre(const TView& View, TZoom Zoom);
std::optional<TGeoRect> MapPanByPixels(const TView& View, double Dx, double Dy);
std::optional<TGeoRect> MapPanByQuarter(const TView& View, TPanKey Key);

// Where the world lies in View's picture, in whole pixels, and the area the
// fill asks for there; the rest of the picture is kOutsideWorld.
struct TWorldPart {
  TGeoRect Area;
  // The area crosses the antimeridian: its fill wraps the tiles' columns.
  bool Wraps = false;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// Nothing for a view inside the world, which is filled whole as ever, or
// for one without a picture. A view no wider than the world is filled
// across its whole width, wrapping.
std::optional<TWorldPart> WorldPart(const TView& View);

// The window's title: the program and the view, "satview — W,S,E,N, zoom Z",
// the area with 6 decimals and Z the zoom of Source's tiles the view is
// filled with; "satview" before the first view.
std::string MapTitle(const TView* View, const TTileSourceInfo& Source = {});

// The view as the go-to box takes it back and Ctrl+C copies it: "W,S,E,N",
// longitudes within -180 and 180, so that a view across the antimeridian
// reads West > East; a view past the world's edges reads as the part of the
// world it shows.
std::string ViewAreaText(const TGeoRect& Area);

}  // namespace satview

namespace satview {

// The status line while a fill has had no tile for Waited: "waiting for
// Peer, 12 s" (Peer as "proxy 127.0.0.1:3128" or "tile server HOST"; without
// one, "waiting, 12 s"), after the tiles counted so far when there are any.
std::string WaitingText(const std::string& Progress, const std::string& Peer, std::chrono::seconds Waited);

// Who a fill with Settings waits on: the proxy when one is set, else the tile
// server (its host, or the host of its URL template); empty for local files.
std::string PeerOfSettings(const TSettings& Settings);

}  // namespace satview
