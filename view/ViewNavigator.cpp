#include "view/ViewNavigator.h"

#include <algorithm>
#include <charconv>

#include "render/AreaFill.h"
#include "tiles/TileId.h"

namespace satview {

namespace {

// One axis of an area, in extended precision so that the sums below add no
// rounding of their own before the one conversion back to doubles.
struct TSpan {
  long double Lo;
  long double Hi;
  long double Length() const { return Hi - Lo; }
};

// Shrinks about the centre by Factor (<= 1), then shifts back inside
// [WorldLo, WorldHi]. An axis that needs neither comes back unchanged.
TSpan FitInside(TSpan s, long double Factor, long double WorldLo, long double WorldHi) {
  if (Factor < 1) {
    const long double centre = (s.Lo + s.Hi) / 2;
    const long double half = s.Length() * Factor / 2;
    s = {centre - half, centre + half};
  }
  const long double length = s.Length();
  if (s.Lo < WorldLo) {
    s = {WorldLo, std::min(WorldLo + length, WorldHi)};
  } else if (s.Hi > WorldHi) {
    s = {std::max(WorldHi - length, WorldLo), WorldHi};
  }
  return s;
}

// Moves an axis by Delta, no further than the world's edge when the axis fits
// in the world. Limiting the move rather than moving and then clamping leaves
// an area at the edge exactly where it was, with no rounding of the sums.
TSpan MovedInside(TSpan s, long double Delta, long double WorldLo, long double WorldHi) {
  if (s.Length() <= WorldHi - WorldLo) {
    if (s.Lo + Delta < WorldLo) {
      Delta = WorldLo - s.Lo;
    } else if (s.Hi + Delta > WorldHi) {
      Delta = WorldHi - s.Hi;
    }
  }
  if (Delta == 0) return s;
  return {s.Lo + Delta, s.Hi + Delta};
}

TGeoRect ToRect(const TSpan& lon, const TSpan& lat) {
  return {static_cast<double>(lon.Lo), static_cast<double>(lat.Lo), static_cast<double>(lon.Hi),
          static_cast<double>(lat.Hi)};
}

bool HasPicture(const TView& View) { return View.Width > 0 && View.Height > 0; }

std::optional<TGeoRect> Changed(const TView& View, const TGeoRect& Next) {
  if (Next == View.Area) return std::nullopt;
  return Next;
}

}  // namespace

void AppendFixed(std::string& out, double value) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (ec == std::errc()) out.append(buffer, end);
}

TLonLat PictureToLonLat(const TPictureMapping& Mapping, double X, double Y) {
  return {static_cast<double>((X - static_cast<long double>(Mapping.B)) / Mapping.A),
          static_cast<double>((Y - static_cast<long double>(Mapping.E)) / Mapping.C)};
}

bool OnPicture(const TView& View, double X, double Y) {
  return X >= 0 && Y >= 0 && X < View.Width && Y < View.Height;
}

int32_t ViewLevel(const TView& View, const TTileSourceInfo& Source) {
  return LevelWithin(Source, CoveringLevel(PixelsPerLonDegreeNeeded(View.Width, View.Area), Source.TileSize));
}

bool TooDeep(const TView& View, const TGeoRect& Area) {
  return PixelsPerLonDegreeNeeded(View.Width, Area) > GetLevelScale(0).PixelsPerLonDegree;
}

TGeoRect ClampToWorld(const TGeoRect& Area) {
  const TSpan lon{Area.West, Area.East};
  const TSpan lat{Area.South, Area.North};
  const long double worldLon = static_cast<long double>(kWorldEast) - kWorldWest;
  const long double worldLat = static_cast<long double>(kWorldNorth) - kWorldSouth;
  // One factor for both axes keeps the area's proportions; an area that fits
  // is not divided at all, so it keeps its exact spans.
  long double factor = 1;
  if (lon.Length() > worldLon || lat.Length() > worldLat)
    factor = std::min(worldLon / lon.Length(), worldLat / lat.Length());
  return ToRect(FitInside(lon, factor, kWorldWest, kWorldEast),
                FitInside(lat, factor, kWorldSouth, kWorldNorth));
}

TGeoRect ZoomedAbout(const TView& View, double X, double Y, TZoom Zoom) {
  const TLonLat fixed = PictureToLonLat(PictureMapping(View.Area, View.Width, View.Height), X, Y);
  const long double k = Zoom == TZoom::In ? 0.5L : 2.0L;
  const long double lonSpan = (static_cast<long double>(View.Area.East) - View.Area.West) * k;
  const long double latSpan = (static_cast<long double>(View.Area.North) - View.Area.South) * k;
  // The new picture keeps its size, so X / Width of the new span lies west of
  // the fixed point, and Y / Height of it north.
  const long double west = fixed.Lon - X / static_cast<long double>(View.Width) * lonSpan;
  const long double north = fixed.Lat + Y / static_cast<long double>(View.Height) * latSpan;
  return ToRect({west, west + lonSpan}, {north - latSpan, north});
}

std::optional<TGeoRect> ZoomAbout(const TView& View, double X, double Y, TZoom Zoom) {
  if (!HasPicture(View)) return std::nullopt;
  const TGeoRect next = ClampToWorld(ZoomedAbout(View, X, Y, Zoom));
  if (Zoom == TZoom::In && TooDeep(View, next)) return std::nullopt;
  return Changed(View, next);
}

std::optional<TGeoRect> ZoomAboutCentre(const TView& View, TZoom Zoom) {
  return ZoomAbout(View, View.Width / 2.0, View.Height / 2.0, Zoom);
}

std::optional<TGeoRect> PanByPixels(const TView& View, double Dx, double Dy) {
  if (!HasPicture(View) || (Dx == 0 && Dy == 0)) return std::nullopt;
  TSpan lon{View.Area.West, View.Area.East};
  TSpan lat{View.Area.South, View.Area.North};
  // Contents moving east means the view moving west.
  lon = MovedInside(lon, -Dx * lon.Length() / View.Width, kWorldWest, kWorldEast);
  lat = MovedInside(lat, Dy * lat.Length() / View.Height, kWorldSouth, kWorldNorth);
  return Changed(View, ClampToWorld(ToRect(lon, lat)));
}

TPixelStep QuarterStep(const TView& View, TPanKey Key) {
  const double dx = View.Width / 4.0;
  const double dy = View.Height / 4.0;
  switch (Key) {
    case TPanKey::Left:
      return {dx, 0};
    case TPanKey::Right:
      return {-dx, 0};
    case TPanKey::Up:
      return {0, dy};
    case TPanKey::Down:
      return {0, -dy};
  }
  return {};
}

std::optional<TGeoRect> PanByQuarter(const TView& View, TPanKey Key) {
  const TPixelStep step = QuarterStep(View, Key);
  return PanByPixels(View, step.Dx, step.Dy);
}

TPictureRect PicturePlacement(const TView& From, const TView& To) {
  const TPictureMapping from = PictureMapping(From.Area, From.Width, From.Height);
  const TPictureMapping to = PictureMapping(To.Area, To.Width, To.Height);
  // Through lon/lat and back, in extended precision: a pan by whole pixels
  // then gives whole-pixel edges rather than ones a rounding away from them.
  auto x = [&](long double px) {
    return static_cast<double>(to.A * ((px - from.B) / from.A) + static_cast<long double>(to.B));
  };
  auto y = [&](long double py) {
    return static_cast<double>(to.C * ((py - from.E) / from.C) + static_cast<long double>(to.E));
  };
  return {x(0), y(0), x(From.Width), y(From.Height)};
}

std::string FillProgressText(const TFillProgress& Progress) {
  return std::to_string(Progress.Requested) + " of " + std::to_string(Progress.Total) + " tiles";
}

int TWheelSteps::Add(int AngleDelta) {
  constexpr int kStep = 120;
  // A turn the other way starts afresh rather than first paying back what the
  // last direction left over.
  if ((pending_ > 0 && AngleDelta < 0) || (pending_ < 0 && AngleDelta > 0)) pending_ = 0;
  const long long total = static_cast<long long>(pending_) + AngleDelta;
  if (total >= kStep || total <= -kStep) {
    pending_ = 0;
    return total > 0 ? 1 : -1;
  }
  pending_ = static_cast<int>(total);
  return 0;
}

std::string ViewStatusText(const std::optional<TView>& View, const std::optional<TLonLat>& Pointer,
                           const TTileSourceInfo& Source) {
  if (!View) return {};
  const TGeoRect& a = View->Area;
  std::string text = "Area W,S,E,N\n";
  AppendFixed(text, a.West);
  text += ',';
  AppendFixed(text, a.South);
  text += ",\n";
  AppendFixed(text, a.East);
  text += ',';
  AppendFixed(text, a.North);
  const int32_t level = ViewLevel(*View, Source);
  text += "\nLevel " + std::to_string(level) + " (zoom " + std::to_string(DepthOfLevel(level)) + ")";
  if (Pointer) {
    text += "\nLon ";
    AppendFixed(text, Pointer->Lon);
    text += "\nLat ";
    AppendFixed(text, Pointer->Lat);
  }
  return text;
}

}  // namespace satview
