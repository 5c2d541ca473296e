#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fetch/TileSource.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileId.h"

namespace satview {

// How one tile of a source is named to whatever holds it.
enum class TTileAddressing {
  KeyForm,      // the tile server's quadtree key form, from TileServerHost
  UrlTemplate,  // a web URL template ({z}/{x}/{y}, {q}, ...)
  LocalFolder,  // a file:// template: one file per tile on this machine
  MBTilesRow,   // one row of an MBTiles file's tiles table
  WmtsMatrix,   // a tile matrix of a WMTS layer
  WmsBox,       // a GetMap request for the tile's bounding box
};

// Which edge of the world a source counts its tile rows from.
enum class TRowOrigin {
  North,  // the xyz pyramid (y = 0 at the north edge)
  South,  // the TMS pyramid (y = 0 at the south edge)
};

// Everything the program needs to know about where its tiles come from,
// decided once from the settings and read by the stack, the fills, the cache
// and the dry run instead of each asking the settings again.
struct TTileSourceInfo {
  TTileAddressing Addressing = TTileAddressing::KeyForm;
  // The template, the file's path or the service's URL; empty for the key
  // form, which is addressed by Host.
  std::string Address;
  std::string Host;  // TileServerHost, for the key form
  // Pixels a side of one decoded tile. A tile z/x/y covers the area of the
  // 256-pixel tile z/x/y whatever its size: a 512-pixel tile has the
  // resolution of zoom z + 1.
  int32_t TileSize = kTileSize;
  // The size was given, so a tile of another size is a missing tile; when it
  // was not, tiles are drawn as they always were.
  bool TileSizeDeclared = false;
  TRowOrigin RowOrigin = TRowOrigin::North;
  // The zooms the source holds tiles for, inclusive.
  int32_t MinZoom = 0;
  int32_t MaxZoom = kMaxDepth;
  // Where the source holds tiles; none: the whole world.
  std::optional<TGeoRect> Bounds;
  // What the service's zoom adds to the tile's zoom.
  int32_t ZoomOffset = 0;
  TMediaAccept Media = TMediaAccept::JpegOnly;
  std::string Attribution;  // empty when none is known
  // The name the cache files the source's tiles under; empty when it cannot
  // be told (the key form without a host).
  std::string CacheKey;

  // Read on this machine: no cache, no proxy, no pause.
  bool IsLocal() const {
    return Addressing == TTileAddressing::LocalFolder || Addressing == TTileAddressing::MBTilesRow;
  }
  // The user chose the exchange (anything but the key form).
  bool IsTemplate() const { return Addressing != TTileAddressing::KeyForm; }
  // The source says nothing of its range or bounds.
  bool CoversWorld() const { return MinZoom == 0 && MaxZoom == kMaxDepth && !Bounds; }
};

// The deepest zoom whose pixels reach the resolution of a picture that needs
// Depth256 zooms of 256-pixel tiles: one less for each doubling of the tile
// size.
int32_t TileZoomFor(const TTileSourceInfo& Source, int32_t Depth256);

// Why Tile is not asked of Source, or nothing when it may be: outside the
// zoom range, or wholly outside the bounds.
std::optional<std::string> OutsideSource(const TTileSourceInfo& Source, const TTileId& Tile);

// Level, or the nearest level within the source's zooms: past its deepest
// zoom its deepest tiles are drawn enlarged, above its least detailed one its
// least detailed tiles are drawn reduced.
int32_t LevelWithin(const TTileSourceInfo& Source, int32_t Level);

// The layer a stack puts on top when its source declares a range: a tile
// outside it is answered at once as missing with its reason (party Range)
// and never asked of the layers below, nor announced to them.
class TSourceRange : public TTileSource {
 public:
  TSourceRange(TTileSource& Below, TTileSourceInfo Source) : below_(Below), source_(std::move(Source)) {}

  void Prepare(const std::vector<TTileId>& Tiles, std::stop_token Stop) override;
  TTileAnswer Fetch(const TTileRequest& Request) override;
  std::optional<TTileAnswer> Reject(const TTileRequest& Request, const std::string& Body) override {
    return below_.Reject(Request, Body);
  }
  void Expect(const TTileId& Next, std::chrono::steady_clock::time_point By) override {
    if (!OutsideSource(source_, Next)) below_.Expect(Next, By);
  }

 private:
  TTileSource& below_;
  TTileSourceInfo source_;
};

}  // namespace satview
