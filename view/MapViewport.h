#pragma once

#include <chrono>
#include <cstdint>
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

// The window's title: the program and the view, "satview — W,S,E,N, zoom Z",
// the area with 6 decimals; "satview" before the first view.
std::string MapTitle(const TView* View);

// The view as the go-to box takes it back and Ctrl+C copies it: "W,S,E,N".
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
