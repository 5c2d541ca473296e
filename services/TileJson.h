#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ServiceDocument.h"

namespace satview {

// Where a TileJSON document centres its map: longitude, latitude, zoom.
struct TTileJsonCenter {
  double Longitude = 0;
  double Latitude = 0;
  double Zoom = 0;
};

struct TTileJson {
  std::string TileJsonVersion;  // "tilejson"; empty when the document gives none
  std::string Name;
  std::string Attribution;
  std::string Format;  // "format" ("png", "jpg"); empty when absent
  // URL templates with {z}, {x}, {y}; several when the service spreads its
  // tiles over hosts. A template may also hold {s}, filled from Subdomains.
  std::vector<std::string> Tiles;
  std::vector<std::string> Subdomains;
  bool Tms = false;  // scheme "tms": rows are counted from the south
  int MinZoom = 0;
  int MaxZoom = 30;
  std::optional<TGeoRect> Bounds;
  std::optional<TTileJsonCenter> Center;
  int TileSize = 256;  // 256 or 512
};

// Parses a TileJSON document (the versions 1.0 to 3.0 and the fields that
// tile services add: tileSize, subdomains). An absent tiles list, a field
// of the wrong type or out of its range, or a document over limits raises
// EServiceDocument naming the field.
TTileJson ParseTileJson(std::string_view json, const TServiceDocumentLimits& limits = {});

// The URL of the tile at column x and row y (counted from the north, as {y}
// of an xyz template) of zoom: {z}, {x}, {y} filled in, the row counted from
// the south for a tms scheme, and {s} and the template taken in turn by
// x + y, so that neighbouring tiles go to different hosts, the same tile
// always to the same one.
std::string TileJsonTileUrl(const TTileJson& tileJson, int zoom, int64_t x, int64_t y);

}  // namespace satview
