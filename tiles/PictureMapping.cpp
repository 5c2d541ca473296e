#include "tiles/PictureMapping.h"

#include "tiles/Numeric.h"

namespace satview {

// Every product and sum below is formed in x87 extended precision and only the
// stored constants are rounded to doubles: evaluating a * lon + b in double, or
// keeping a, b unrounded, moves tile edges by a pixel in some pictures.
TPictureMapping PictureMapping(const TGeoRect& Area, int32_t Width, int32_t Height) {
  const double sx = static_cast<double>(Width / (static_cast<long double>(Area.East) - Area.West));
  const double sy = static_cast<double>(Height / (static_cast<long double>(Area.North) - Area.South));
  TPictureMapping m;
  m.A = sx;
  m.B = static_cast<double>(-static_cast<long double>(sx) * Area.West);
  m.C = -sy;
  m.E = static_cast<double>(static_cast<long double>(sy) * Area.North);
  return m;
}

TTilePlacement TilePlacement(const TPictureMapping& Mapping, const TGeoRect& Tile, int32_t Width,
                             int32_t Height, int32_t TileSize) {
  const long double a = Mapping.A;
  const long double b = Mapping.B;
  const long double c = Mapping.C;
  const long double e = Mapping.E;

  TRect dst;
  dst.Left = Floor(a * Tile.West + b);
  dst.Right = Ceil(a * Tile.East + b);
  dst.Top = Floor(c * Tile.North + e);
  dst.Bottom = Ceil(c * Tile.South + e);

  TTilePlacement p;
  p.Unclipped = dst;
  p.Src = TRect{0, 0, TileSize, TileSize};

  // The crop comes from the unclipped rectangle. A rectangle with no extent
  // (a tile edge exactly on the picture's edge) has no scale at all, and an
  // inverted one would mirror: neither gets a crop, and neither is drawn.
  const int64_t spanX = static_cast<int64_t>(dst.Right) - dst.Left;
  const int64_t spanY = static_cast<int64_t>(dst.Bottom) - dst.Top;
  if (spanX > 0) {
    const double kx = static_cast<double>(TileSize / static_cast<long double>(spanX));
    const double ox = static_cast<double>(-static_cast<long double>(kx) * dst.Left);
    if (dst.Left < 0) p.Src.Left = Floor(ox);
    if (Width < dst.Right) p.Src.Right = Ceil(static_cast<long double>(Width) * kx + ox);
  }
  if (spanY > 0) {
    const double ky = static_cast<double>(TileSize / static_cast<long double>(spanY));
    const double oy = static_cast<double>(-static_cast<long double>(ky) * dst.Top);
    if (dst.Top < 0) p.Src.Top = Floor(oy);
    if (Height < dst.Bottom) p.Src.Bottom = Ceil(static_cast<long double>(Height) * ky + oy);
  }

  if (dst.Left < 0) dst.Left = 0;
  if (dst.Right > Width) dst.Right = Width;
  if (dst.Top < 0) dst.Top = 0;
  if (dst.Bottom > Height) dst.Bottom = Height;
  p.Dst = dst;

  // An unclipped rectangle without extent stays empty or inverted after
  // clipping, so these tests also cover the tiles that got no crop above.
  p.Drawable =
      dst.Left < dst.Right && dst.Top < dst.Bottom && p.Src.Left < p.Src.Right && p.Src.Top < p.Src.Bottom;
  return p;
}

}  // namespace satview
