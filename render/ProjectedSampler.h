#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "picture/GeoReference.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileId.h"

namespace satview {

// How an output pixel takes its colour from the tiles when it is sampled
// through the projection: the tile pixel its centre falls in, or a blend of
// the 2 x 2 or 4 x 4 tile pixels around it.
enum class TResampling { Nearest, Bilinear, Cubic };

// "nearest", "bilinear", "cubic"; nothing for any other word.
std::optional<TResampling> ResamplingNamed(std::string_view Name);

// Tile pixels each side of the centre's tile pixel that a kernel reads: 0, 1, 2.
int32_t KernelReach(TResampling Resampling);

// Where the centres of an output picture's pixels fall in the Mercator
// pyramid at one level, as fractional global pixels (a tile pixel's centre is
// at n + 0.5). The centres are taken from the georeference the file carries,
// so the picture is sampled exactly where it says it lies.
class TProjectedGrid {
 public:
  // Tiles of TileSize pixels a side: a power of two, 256 or more.
  TProjectedGrid(const TGeoReference& Geo, int32_t Level, int32_t TileSize = kTileSize);

  int32_t Level() const { return level_; }
  int32_t TileSize() const { return tile_size_; }
  // Pixels across the world at the level: TileSize << depth.
  int64_t WorldPixels() const { return world_; }
  long double CentreLon(int32_t Column) const;
  long double CentreLat(int32_t Row) const;
  long double GlobalX(int32_t Column) const;
  // +-infinity for a pole, beyond the Mercator square.
  long double GlobalY(int32_t Row) const;

 private:
  TGeoReference geo_;
  int32_t level_;
  int32_t tile_size_;
  int64_t world_;
};

// An inclusive span of tile rows or columns; empty when Last < First.
struct TTileSpan {
  int32_t First = 0;
  int32_t Last = -1;
  bool Empty() const { return Last < First; }
  friend bool operator==(const TTileSpan&, const TTileSpan&) = default;
};

// The tile rows that output row Row reads: none when its centre lies north
// or south of the world, else those of the kernel's tile pixels, clamped to
// the world.
TTileSpan TileRowsOfRow(const TProjectedGrid& Grid, int32_t Row, TResampling Resampling);

// The tile columns that the output columns 0..Width-1 read, clamped to the world.
TTileSpan TileColumnsOfPicture(const TProjectedGrid& Grid, int32_t Width, TResampling Resampling);

// Decoded tiles over a block of tile columns and rows: TileSize x TileSize
// pixels each, 0xAARRGGBB, row after row, where RGB is what the picture shows
// and AA how much of the pixel the tile covers (255 throughout an opaque
// tile); a null tile did not arrive.
struct TTileWindow {
  int32_t TileSize = kTileSize;
  TTileSpan Columns;
  TTileSpan Rows;
  std::vector<const uint32_t*> Tiles;  // row after row of the block

  const uint32_t* At(int32_t X, int32_t Y) const;
};

// Colours Width pixels of output row Row: each from the tile pixels around
// the point its centre projects to, read from Window, which must hold every
// tile of TileRowsOfRow and TileColumnsOfPicture. Kernel taps past the
// world's edge read the edge pixel; taps in a tile that did not arrive read
// white, as the picture shows where a tile is missing. Out's pixels are
// 0xFFRRGGBB. With Coverage (Width bytes), each pixel's coverage goes there
// too, sampled as the colours are: 255 where every tap read an opaque tile
// pixel, 0 where every tap fell where no tile arrived. A pixel whose centre
// lies outside the world is left as it was, in Out and in Coverage.
void SampleRow(uint32_t* Out, int32_t Width, int32_t Row, const TProjectedGrid& Grid, TResampling Resampling,
               const TTileWindow& Window, uint8_t* Coverage = nullptr);

}  // namespace satview
