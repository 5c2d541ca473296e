#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ServiceDocument.h"

namespace satview {

struct TWmtsStyle {
  std::string Identifier;
  std::string Title;
  bool IsDefault = false;  // isDefault="true" in the document
};

// A dimension such as Time: the values a tile request may name.
struct TWmtsDimension {
  std::string Identifier;
  std::string Default;
  std::vector<std::string> Values;
};

// The tiles of one matrix that the layer has (inclusive).
struct TWmtsMatrixLimits {
  std::string TileMatrix;
  int64_t MinTileRow = 0;
  int64_t MaxTileRow = 0;
  int64_t MinTileCol = 0;
  int64_t MaxTileCol = 0;
};

struct TWmtsMatrixSetLink {
  std::string TileMatrixSet;
  std::vector<TWmtsMatrixLimits> Limits;  // empty: every tile of every matrix
};

// A RESTful template: "http://host/wmts/world/{TileMatrixSet}/{TileMatrix}/{TileCol}/{TileRow}.png".
struct TWmtsResourceUrl {
  std::string Format;
  std::string ResourceType;  // "tile" for tiles
  std::string Template;
};

struct TWmtsLayer {
  std::string Identifier;
  std::string Title;
  std::vector<TWmtsStyle> Styles;
  std::vector<std::string> Formats;
  std::vector<TWmtsMatrixSetLink> MatrixSetLinks;
  std::vector<TWmtsDimension> Dimensions;
  std::vector<TWmtsResourceUrl> ResourceUrls;
  std::optional<TGeoRect> Bounds;  // WGS84BoundingBox

  // The style marked default, else the first; null when there is none.
  const TWmtsStyle* DefaultStyle() const;
};

struct TWmtsTileMatrix {
  std::string Identifier;
  double ScaleDenominator = 0;
  double TopLeftX = 0;  // the first coordinate of TopLeftCorner, as written
  double TopLeftY = 0;
  int TileWidth = 0;
  int TileHeight = 0;
  int64_t MatrixWidth = 0;
  int64_t MatrixHeight = 0;
};

struct TWmtsMatrixSet {
  std::string Identifier;
  std::string SupportedCrs;
  std::vector<TWmtsTileMatrix> Matrices;
};

struct TWmtsCapabilities {
  std::string Title;  // ServiceIdentification's; empty when absent
  std::vector<TWmtsLayer> Layers;
  std::vector<TWmtsMatrixSet> MatrixSets;
  // OperationsMetadata's GetTile address for KVP requests (ends in ? or &
  // as the document gives it); empty when the service offers no KVP GetTile.
  std::string KvpGetTileUrl;

  const TWmtsLayer* FindLayer(std::string_view identifier) const;
  const TWmtsMatrixSet* FindMatrixSet(std::string_view identifier) const;
};

// Parses a WMTS 1.0.0 GetCapabilities document. Every field a tile request
// needs is checked here: a layer without identifier, format or matrix set
// link, a link to a set the document lacks, a matrix with a size that is not
// a positive whole number, raise EServiceDocument naming the field.
TWmtsCapabilities ParseWmtsCapabilities(std::string_view xml, const TServiceDocumentLimits& limits = {});

}  // namespace satview
