#include "view/MapViewport.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/HostPort.h"
#include "tiles/TileId.h"

namespace satview {

namespace {

// The fill's fixed aspect: a pixel spans 3/4 as many degrees of latitude as of
// longitude (FitToArea).
constexpr long double kLatDegreesPerLonDegree = 0.75L;

// A value a hair below zero is shown as 0, not -0.
void AppendCoordinate(std::string& out, double value) {
  std::string text;
  AppendFixed(text, value);
  out += text == "-0.000000" ? text.substr(1) : text;
}

// The area about (lon, lat) with these spans, in extended precision so that
// the centre's sums add no rounding of their own.
TGeoRect AboutCentre(long double lon, long double lat, long double lonSpan, long double latSpan) {
  return {static_cast<double>(lon - lonSpan / 2), static_cast<double>(lat - latSpan / 2),
          static_cast<double>(lon + lonSpan / 2), static_cast<double>(lat + latSpan / 2)};
}

// A view already past the world's edges stays so; one inside the world is
// kept inside it, as it always was.
TGeoRect KeptLike(const TGeoRect& From, const TGeoRect& Next) {
  const bool inside = From.West >= kWorldWest && From.East <= kWorldEast && From.South >= kWorldSouth &&
                      From.North <= kWorldNorth;
  return inside ? ClampToWorld(Next) : PlaceInWorld(Next);
}

// One axis placed on [lo, hi]: shifted inside when it is shorter, centred
// when it is longer.
void PlaceAxis(long double& a, long double& b, long double lo, long double hi) {
  const long double length = b - a;
  if (length > hi - lo) {
    const long double centre = (lo + hi) / 2;
    a = centre - length / 2;
    b = centre + length / 2;
  } else if (a < lo) {
    a = lo;
    b = lo + length;
  } else if (b > hi) {
    b = hi;
    a = hi - length;
  }
}

// One axis moved by Delta, no further than the world's edge; an axis longer
// than the world stays where it is, centred on it.
void MoveAxis(double& lo, double& hi, long double delta, long double worldLo, long double worldHi) {
  if (static_cast<long double>(hi) - lo > worldHi - worldLo) return;
  if (lo + delta < worldLo) {
    delta = worldLo - lo;
  } else if (hi + delta > worldHi) {
    delta = worldHi - hi;
  }
  if (delta == 0) return;
  lo = static_cast<double>(lo + delta);
  hi = static_cast<double>(hi + delta);
}

bool HasPicture(const TView& View) { return View.Width > 0 && View.Height > 0; }

std::optional<TGeoRect> IfChanged(const TView& View, const TGeoRect& Next) {
  if (Next == View.Area) return std::nullopt;
  return Next;
}

}  // namespace

bool ShowsWholeWorld(const TGeoRect& Area) {
  return Area.West <= kWorldWest && Area.East >= kWorldEast && Area.South <= kWorldSouth &&
         Area.North >= kWorldNorth;
}

TGeoRect PlaceInWorld(const TGeoRect& Area) {
  long double west = Area.West, east = Area.East, south = Area.South, north = Area.North;
  const long double lonLength = east - west;
  const long double latLength = north - south;
  if (lonLength > static_cast<long double>(kWorldEast) - kWorldWest) {
    PlaceAxis(west, east, kWorldWest, kWorldEast);
  } else {
    // A centre within -180 and 180 stays, 180 itself included.
    const long double centre = (west + east) / 2;
    long double turns = 0;
    if (centre > kWorldEast) turns = std::ceil((centre - kWorldEast) / 360);
    if (centre < kWorldWest) turns = -std::ceil((kWorldWest - centre) / 360);
    west -= turns * 360;
    east -= turns * 360;
  }
  PlaceAxis(south, north, kWorldSouth, kWorldNorth);
  // An axis left where it was keeps its exact values.
  TGeoRect placed = Area;
  if (west != Area.West || east != Area.East) {
    placed.West = static_cast<double>(west);
    placed.East = static_cast<double>(west + lonLength);
  }
  if (south != Area.South || north != Area.North) {
    placed.South = static_cast<double>(south);
    placed.North = static_cast<double>(south + latLength);
  }
  return placed;
}

double WrapLongitude(double Lon) {
  if (Lon >= kWorldWest && Lon <= kWorldEast) return Lon;
  const long double turns = std::floor((static_cast<long double>(Lon) + 180) / 360);
  return static_cast<double>(Lon - turns * 360);
}

std::optional<TGeoRect> MapZoomAbout(const TView& View, double X, double Y, TZoom Zoom) {
  if (!HasPicture(View)) return std::nullopt;
  if (Zoom == TZoom::Out && ShowsWholeWorld(View.Area)) return std::nullopt;
  const TGeoRect next = PlaceInWorld(ZoomedAbout(View, X, Y, Zoom));
  if (Zoom == TZoom::In && TooDeep(View, next)) return std::nullopt;
  return IfChanged(View, next);
}

std::optional<TGeoRect> MapZoomAboutCentre(const TView& View, TZoom Zoom) {
  return MapZoomAbout(View, View.Width / 2.0, View.Height / 2.0, Zoom);
}

std::optional<TGeoRect> MapPanByPixels(const TView& View, double Dx, double Dy) {
  if (!HasPicture(View) || (Dx == 0 && Dy == 0)) return std::nullopt;
  TGeoRect next = View.Area;
  // Contents moving east means the view moving west.
  const long double lonStep = -Dx * ((static_cast<long double>(next.East) - next.West) / View.Width);
  if (static_cast<long double>(next.East) - next.West <= static_cast<long double>(kWorldEast) - kWorldWest) {
    // West to east the world wraps: no edge to stop at.
    if (lonStep != 0) {
      next.West = static_cast<double>(next.West + lonStep);
      next.East = static_cast<double>(next.East + lonStep);
      next = PlaceInWorld(next);
    }
  }
  MoveAxis(next.South, next.North, Dy * ((static_cast<long double>(next.North) - next.South) / View.Height),
           kWorldSouth, kWorldNorth);
  return IfChanged(View, next);
}

std::optional<TGeoRect> MapPanByQuarter(const TView& View, TPanKey Key) {
  const TPixelStep step = QuarterStep(View, Key);
  return MapPanByPixels(View, step.Dx, step.Dy);
}

std::optional<TWorldPart> WorldPart(const TView& View) {
  if (!HasPicture(View)) return std::nullopt;
  const TGeoRect& a = View.Area;
  if (a.West >= kWorldWest && a.East <= kWorldEast && a.South >= kWorldSouth && a.North <= kWorldNorth)
    return std::nullopt;
  const TPictureMapping m = PictureMapping(a, View.Width, View.Height);
  const bool wraps =
      static_cast<long double>(a.East) - a.West <= static_cast<long double>(kWorldEast) - kWorldWest;
  const auto pixel = [](long double v, int32_t limit) {
    return static_cast<int32_t>(std::clamp<long double>(std::nearbyint(v), 0, limit));
  };
  const int32_t left = pixel(m.A * static_cast<long double>(std::max(a.West, kWorldWest)) + m.B, View.Width);
  const int32_t right = pixel(m.A * static_cast<long double>(std::min(a.East, kWorldEast)) + m.B, View.Width);
  const int32_t top =
      pixel(m.C * static_cast<long double>(std::min(a.North, kWorldNorth)) + m.E, View.Height);
  const int32_t bottom =
      pixel(m.C * static_cast<long double>(std::max(a.South, kWorldSouth)) + m.E, View.Height);
  TWorldPart part;
  part.Left = left;
  part.Top = top;
  part.Width = std::max(0, right - left);
  part.Height = std::max(0, bottom - top);
  // The area of those whole pixels, never past the world's edges: a pixel
  // rounded outwards is stretched by less than half itself.
  const TLonLat nw = PictureToLonLat(m, left, top);
  const TLonLat se = PictureToLonLat(m, right, bottom);
  part.Area = {std::max(nw.Lon, kWorldWest), std::max(se.Lat, kWorldSouth), std::min(se.Lon, kWorldEast),
               std::min(nw.Lat, kWorldNorth)};
  if (wraps) {
    part.Left = 0;
    part.Width = View.Width;
    part.Area.West = a.West;
    part.Area.East = a.East;
    part.Wraps = a.West < kWorldWest || a.East > kWorldEast;
  }
  return part;
}

TGeoRect FitAreaToWindow(const TGeoRect& Wanted, int32_t Width, int32_t Height) {
  if (Width < 1 || Height < 1) return Wanted;
  const long double lonSpan = static_cast<long double>(Wanted.East) - Wanted.West;
  const long double latSpan = static_cast<long double>(Wanted.North) - Wanted.South;
  const long double lon = (static_cast<long double>(Wanted.West) + Wanted.East) / 2;
  const long double lat = (static_cast<long double>(Wanted.South) + Wanted.North) / 2;
  // Degrees of longitude per pixel: the larger need of the two axes, so both fit.
  const long double perPixel = std::max(lonSpan / Width, latSpan / (Height * kLatDegreesPerLonDegree));
  return KeptLike(Wanted,
                  AboutCentre(lon, lat, perPixel * Width, perPixel * Height * kLatDegreesPerLonDegree));
}

TGeoRect ResizedArea(const TView& View, int32_t Width, int32_t Height) {
  if (View.Width < 1 || Width < 1 || Height < 1) return View.Area;
  const TGeoRect& a = View.Area;
  const long double perPixel = (static_cast<long double>(a.East) - a.West) / View.Width;
  const long double lon = (static_cast<long double>(a.West) + a.East) / 2;
  const long double lat = (static_cast<long double>(a.South) + a.North) / 2;
  return KeptLike(a, AboutCentre(lon, lat, perPixel * Width, perPixel * Height * kLatDegreesPerLonDegree));
}

TGeoRect AreaAbout(const TLonLat& Centre, double LonDegreesPerPixel, int32_t Width, int32_t Height) {
  const long double perPixel = LonDegreesPerPixel;
  return ClampToWorld(
      AboutCentre(Centre.Lon, Centre.Lat, perPixel * Width, perPixel * Height * kLatDegreesPerLonDegree));
}

double LonDegreesPerPixelAtZoom(int Zoom) {
  // A hair more than the exact scale, so that the need rounded through the
  // area's spans never asks for the next zoom's tiles.
  return (1 + 1e-12) / GetLevelScale(kMaxLevel - Zoom).PixelsPerLonDegree;
}

std::string ViewAreaText(const TGeoRect& Area) {
  // A view wider than the world, or past its north or south edge, reads as
  // the part of the world it shows, which the go-to box takes back.
  const bool wider =
      static_cast<long double>(Area.East) - Area.West > static_cast<long double>(kWorldEast) - kWorldWest;
  std::string text;
  AppendCoordinate(text, wider ? std::max(Area.West, kWorldWest) : WrapLongitude(Area.West));
  text += ',';
  AppendCoordinate(text, std::max(Area.South, kWorldSouth));
  text += ',';
  AppendCoordinate(text, wider ? std::min(Area.East, kWorldEast) : WrapLongitude(Area.East));
  text += ',';
  AppendCoordinate(text, std::min(Area.North, kWorldNorth));
  return text;
}

std::string MapTitle(const TView* View, const TTileSourceInfo& Source) {
  if (View == nullptr || View->Width < 1 || View->Height < 1) return "satview";
  return "satview \u2014 " + ViewAreaText(View->Area) + ", zoom " +
         std::to_string(DepthOfLevel(ViewLevel(*View, Source)));
}

std::string WaitingText(const std::string& Progress, const std::string& Peer, std::chrono::seconds Waited) {
  std::string text = Progress.empty() ? "" : Progress + ", ";
  text += Peer.empty() ? "waiting" : "waiting for " + Peer;
  return text + ", " + std::to_string(Waited.count()) + " s";
}

std::string PeerOfSettings(const TSettings& Settings) {
  if (!Settings.ProxyServer.empty())
    return "proxy " +
           (IsIpv6Address(Settings.ProxyServer) ? "[" + Settings.ProxyServer + "]" : Settings.ProxyServer) +
           ":" + std::to_string(Settings.ProxyPort);
  const std::string& url = Settings.TileUrl;
  if (url.empty()) return Settings.TileServerHost.empty() ? "" : "tile server " + Settings.TileServerHost;
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const std::string kind = url.substr(0, scheme);
  if (kind != "http" && kind != "https") return {};
  const size_t start = scheme + 3;
  return "tile server " + url.substr(start, url.find('/', start) - start);
}

}  // namespace satview
