#include "view/MapViewport.h"

#include <algorithm>
#include <charconv>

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

}  // namespace

TGeoRect FitAreaToWindow(const TGeoRect& Wanted, int32_t Width, int32_t Height) {
  if (Width < 1 || Height < 1) return Wanted;
  const long double lonSpan = static_cast<long double>(Wanted.East) - Wanted.West;
  const long double latSpan = static_cast<long double>(Wanted.North) - Wanted.South;
  const long double lon = (static_cast<long double>(Wanted.West) + Wanted.East) / 2;
  const long double lat = (static_cast<long double>(Wanted.South) + Wanted.North) / 2;
  // Degrees of longitude per pixel: the larger need of the two axes, so both fit.
  const long double perPixel = std::max(lonSpan / Width, latSpan / (Height * kLatDegreesPerLonDegree));
  return ClampToWorld(AboutCentre(lon, lat, perPixel * Width, perPixel * Height * kLatDegreesPerLonDegree));
}

TGeoRect ResizedArea(const TView& View, int32_t Width, int32_t Height) {
  if (View.Width < 1 || Width < 1 || Height < 1) return View.Area;
  const TGeoRect& a = View.Area;
  const long double perPixel = (static_cast<long double>(a.East) - a.West) / View.Width;
  const long double lon = (static_cast<long double>(a.West) + a.East) / 2;
  const long double lat = (static_cast<long double>(a.South) + a.North) / 2;
  return ClampToWorld(AboutCentre(lon, lat, perPixel * Width, perPixel * Height * kLatDegreesPerLonDegree));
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
  std::string text;
  AppendCoordinate(text, Area.West);
  text += ',';
  AppendCoordinate(text, Area.South);
  text += ',';
  AppendCoordinate(text, Area.East);
  text += ',';
  AppendCoordinate(text, Area.North);
  return text;
}

std::string MapTitle(const TView* View) {
  if (View == nullptr || View->Width < 1 || View->Height < 1) return "satview";
  return "satview \u2014 " + ViewAreaText(View->Area) + ", zoom " + std::to_string(DepthOfLevel(ViewLevel(*View)));
}

std::string WaitingText(const std::string& Progress, const std::string& Peer, std::chrono::seconds Waited) {
  std::string text = Progress.empty() ? "" : Progress + ", ";
  text += Peer.empty() ? "waiting" : "waiting for " + Peer;
  return text + ", " + std::to_string(Waited.count()) + " s";
}

std::string PeerOfSettings(const TSettings& Settings) {
  if (!Settings.ProxyServer.empty())
    return "proxy " + (IsIpv6Address(Settings.ProxyServer) ? "[" + Settings.ProxyServer + "]" : Settings.ProxyServer) +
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
