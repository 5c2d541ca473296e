/*
 * Settles, from parsed WMTS capabilities, the layer, style, format, matrix set and dimension
 * values that tiles are asked with, and writes tile URLs from them. ChooseWmtsTiles runs the
 * Choose helpers in turn; each takes the user's value if the document offers it, looks for a
 * default if none was given, and otherwise fails. The resulting TWmtsTiles feeds WmtsTileUrl,
 * which turns a zoom into a matrix identifier and then fills the REST template or, without one,
 * builds a KVP query.
 */
#include "services/WmtsTileUrl.h"

#include <algorithm>

#include "base/Text.h"

namespace satview {
namespace {

constexpr std::string_view kDocument = "WMTS capabilities";

// noreturn matters here: ChooseFormat and ChoosePyramid end in a call to it and have no return
// after that.
[[noreturn]] void Fail(std::string_view what) { FailDocument(kDocument, what); }

template <class T, class Name>
std::string NameList(const std::vector<T>& items, Name name) {
  std::vector<std::string> names;
  for (const T& item : items) names.push_back(name(item));
  return QuotedList(names);
}

std::string QueryValue(std::string_view text) { return PercentEncoded(text, ":/,"); }
// Unlike QueryValue it does not list "/" among the characters to keep, because a slash inside a
// value would split it into two path segments.
std::string PathValue(std::string_view text) { return PercentEncoded(text, ":@!$'()*,;="); }

// Tests the start only, so "image/png; mode=8bit" counts as PNG.
bool IsPictureFormat(std::string_view format) {
  return format.starts_with("image/png") || format.starts_with("image/jpeg") ||
         format.starts_with("image/jpg");
}

// Returns a reference into capabilities, which must therefore outlive its use.
const TWmtsLayer& ChooseLayer(const TWmtsCapabilities& capabilities, const std::string& wanted) {
  const auto identifier = [](const TWmtsLayer& layer) { return layer.Identifier; };
  if (!wanted.empty()) {
    if (const TWmtsLayer* layer = capabilities.FindLayer(wanted)) return *layer;
    Fail("there is no Layer " + QuoteForMessage(wanted) + "; the layers are " +
         NameList(capabilities.Layers, identifier));
  }
  if (capabilities.Layers.size() != 1)
    Fail("there are several layers (" + NameList(capabilities.Layers, identifier) +
         "): set Layer to one of them");
  return capabilities.Layers.front();
}

std::string ChooseStyle(const TWmtsLayer& layer, const std::string& wanted, const std::string& where) {
  const auto identifier = [](const TWmtsStyle& style) { return style.Identifier; };
  if (!wanted.empty()) {
    const bool offered = std::any_of(layer.Styles.begin(), layer.Styles.end(),
                                     [&](const TWmtsStyle& style) { return style.Identifier == wanted; });
    if (!offered)
      Fail(where + " has no Style " + QuoteForMessage(wanted) + "; its styles are " +
           NameList(layer.Styles, identifier));
    return wanted;
  }
  const TWmtsStyle* style = layer.DefaultStyle();
  if (!style) Fail(where + " has no Style");
  return style->Identifier;
}

// A format asked for by name may be anything the layer lists; only the automatic choice is held to
// PNG and JPEG, and it takes the first in document order.
std::string ChooseFormat(const TWmtsLayer& layer, const std::string& wanted, const std::string& where) {
  const auto same = [](const std::string& format) { return format; };
  if (!wanted.empty()) {
    if (std::find(layer.Formats.begin(), layer.Formats.end(), wanted) == layer.Formats.end())
      Fail(where + " has no Format " + QuoteForMessage(wanted) + "; its formats are " +
           NameList(layer.Formats, same));
    return wanted;
  }
  for (const std::string& format : layer.Formats)
    if (IsPictureFormat(format)) return format;
  Fail(where + " offers no PNG or JPEG Format (its formats are " + NameList(layer.Formats, same) +
       "): set ImageFormat to one of them");
}

TWebMercatorPyramid ChoosePyramid(const TWmtsCapabilities& capabilities, const TWmtsLayer& layer,
                                  const std::string& wanted, const std::string& where) {
  const auto linkName = [](const TWmtsMatrixSetLink& link) { return link.TileMatrixSet; };
  // Links are tried in document order and the first set that WebMercatorPyramidOf accepts is used.
  // When the user named a set, the other links are skipped.
  for (const TWmtsMatrixSetLink& link : layer.MatrixSetLinks) {
    if (!wanted.empty() && link.TileMatrixSet != wanted) continue;
    const TWmtsMatrixSet* set = capabilities.FindMatrixSet(link.TileMatrixSet);
    if (!set) continue;
    if (std::optional<TWebMercatorPyramid> pyramid = WebMercatorPyramidOf(*set, link.Limits)) return *pyramid;
    // A set asked for by name that does not fit ends the search with the reason; without a name
    // the loop goes on to the next link.
    if (!wanted.empty())
      Fail("TileMatrixSet " + QuoteForMessage(wanted) + " (" + set->SupportedCrs +
           ") is not the Web Mercator tile pyramid of 256- or 512-px tiles");
  }
  if (!wanted.empty())
    Fail(where + " has no TileMatrixSetLink to " + QuoteForMessage(wanted) + "; it links to " +
         NameList(layer.MatrixSetLinks, linkName));
  Fail(where + " links to no TileMatrixSet that is the Web Mercator tile pyramid (EPSG:3857); it links to " +
       NameList(layer.MatrixSetLinks, linkName));
}

TDimensionValues ChooseDimensions(const TWmtsLayer& layer, const TDimensionValues& wanted,
                                  const std::string& where) {
  // Checked first because the loop below walks the layer's dimensions only: a misspelt name would
  // otherwise be dropped without a word and the default used.
  for (const auto& entry : wanted) {
    const std::string& identifier = entry.first;
    const bool known =
        std::any_of(layer.Dimensions.begin(), layer.Dimensions.end(),
                    [&](const TWmtsDimension& d) { return EqualsNoCase(d.Identifier, identifier); });
    if (!known) Fail(where + " has no Dimension " + QuoteForMessage(identifier));
  }
  TDimensionValues chosen;
  // The result has one entry for each dimension of the layer, in the layer's order and spelling.
  // Names match without regard to case, and if the user gives the same one twice the later value
  // wins.
  for (const TWmtsDimension& dimension : layer.Dimensions) {
    std::string value = dimension.Default;
    for (const auto& [identifier, given] : wanted)
      if (EqualsNoCase(identifier, dimension.Identifier)) value = given;
    const std::string dimensionWhere = where + " Dimension " + QuoteForMessage(dimension.Identifier);
    if (value.empty()) Fail(dimensionWhere + " has no Default: set its value");
    // The default is accepted even when Values does not list it, so a Default of "current" beside
    // a list of dates passes. An empty list restricts nothing.
    if (!dimension.Values.empty() && value != dimension.Default &&
        std::find(dimension.Values.begin(), dimension.Values.end(), value) == dimension.Values.end())
      Fail(dimensionWhere + " has no Value " + QuoteForMessage(value));
    chosen.emplace_back(dimension.Identifier, std::move(value));
  }
  return chosen;
}

}  // namespace

// The layer comes first, since the other choices and the messages depend on it, and the format
// must be settled before a ResourceURL can be matched to it.
TWmtsTiles ChooseWmtsTiles(const TWmtsCapabilities& capabilities, const TWmtsWanted& wanted) {
  const TWmtsLayer& layer = ChooseLayer(capabilities, wanted.Layer);
  const std::string where = "Layer " + QuoteForMessage(layer.Identifier);
  TWmtsTiles tiles;
  tiles.Layer = layer.Identifier;
  tiles.Style = ChooseStyle(layer, wanted.Style, where);
  tiles.Format = ChooseFormat(layer, wanted.Format, where);
  tiles.Pyramid = ChoosePyramid(capabilities, layer, wanted.MatrixSet, where);
  tiles.Dimensions = ChooseDimensions(layer, wanted.Dimensions, where);
  // A ResourceURL without a resourceType is taken to be for tiles; other types, such as
  // FeatureInfo, are skipped. The first with exactly the chosen format is used.
  for (const TWmtsResourceUrl& resource : layer.ResourceUrls)
    if ((resource.ResourceType.empty() || resource.ResourceType == "tile") &&
        resource.Format == tiles.Format) {
      tiles.RestTemplate = resource.Template;
      break;
    }
  tiles.KvpUrl = capabilities.KvpGetTileUrl;
  if (tiles.RestTemplate.empty() && tiles.KvpUrl.empty())
    Fail(where + " has no ResourceURL for " + QuoteForMessage(tiles.Format) +
         " and OperationsMetadata offers no KVP GetTile");
  // A template the tiles cannot fill is found now rather than at the first tile.
  if (!tiles.RestTemplate.empty()) WmtsRestTileUrl(tiles.RestTemplate, tiles, "0", 0, 0);
  return tiles;
}

std::string WmtsTileUrl(const TWmtsTiles& tiles, int zoom, int64_t col, int64_t row) {
  // A matrix identifier is the service's own text and need not be the zoom number, so it is looked
  // up; null means the set has no matrix for this zoom.
  const std::string* matrix = tiles.Pyramid.MatrixOf(zoom);
  if (!matrix)
    Fail("TileMatrixSet " + QuoteForMessage(tiles.Pyramid.MatrixSet) + " has no matrix for zoom " +
         std::to_string(zoom));
  // The REST template wins when the service offers both ways.
  if (!tiles.RestTemplate.empty()) return WmtsRestTileUrl(tiles.RestTemplate, tiles, *matrix, col, row);
  return WmtsKvpTileUrl(tiles.KvpUrl, tiles, *matrix, col, row);
}

// Each dimension becomes a parameter under its own identifier, so Time with value 2020 adds
// "&Time=2020". Note that the row is written before the column, the reverse of the arguments.
std::string WmtsKvpTileUrl(std::string_view getTileUrl, const TWmtsTiles& tiles, std::string_view matrix,
                           int64_t col, int64_t row) {
  std::string url = QueryStart(std::string(getTileUrl));
  url += "SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=" + QueryValue(tiles.Layer) +
         "&STYLE=" + QueryValue(tiles.Style) + "&FORMAT=" + QueryValue(tiles.Format) +
         "&TILEMATRIXSET=" + QueryValue(tiles.Pyramid.MatrixSet) + "&TILEMATRIX=" + QueryValue(matrix) +
         "&TILEROW=" + std::to_string(row) + "&TILECOL=" + std::to_string(col);
  for (const auto& [identifier, value] : tiles.Dimensions)
    url += "&" + QueryValue(identifier) + "=" + QueryValue(value);
  return url;
}

// Copies the template and replaces each {name}: "t/{TileCol}/{TileRow}.png" with col 3 and row 5
// gives "t/3/5.png".
std::string WmtsRestTileUrl(std::string_view resourceTemplate, const TWmtsTiles& tiles,
                            std::string_view matrix, int64_t col, int64_t row) {
  std::string url;
  std::string_view rest = resourceTemplate;
  while (!rest.empty()) {
    const size_t open = rest.find('{');
    // Copied before the test on purpose: with no { left, open is npos and substr takes the whole
    // remaining text, which must be added before the loop ends.
    url += rest.substr(0, open);
    if (open == std::string_view::npos) break;
    const size_t close = rest.find('}', open);
    if (close == std::string_view::npos)
      Fail("the ResourceURL template " + QuoteForMessage(resourceTemplate) + " has a { without }");
    const std::string_view name = rest.substr(open + 1, close - open - 1);
    // The whole name is compared, ignoring case, so TileMatrix and TileMatrixSet cannot be
    // confused. Tile fields come before dimensions: a dimension called Style would never be
    // reached.
    if (EqualsNoCase(name, "TileMatrixSet"))
      url += PathValue(tiles.Pyramid.MatrixSet);
    else if (EqualsNoCase(name, "TileMatrix"))
      url += PathValue(matrix);
    else if (EqualsNoCase(name, "TileRow"))
      url += std::to_string(row);
    else if (EqualsNoCase(name, "TileCol"))
      url += std::to_string(col);
    else if (EqualsNoCase(name, "Style"))
      url += PathValue(tiles.Style);
    else if (EqualsNoCase(name, "Layer"))
      url += PathValue(tiles.Layer);
    else {
      const auto dimension = std::find_if(tiles.Dimensions.begin(), tiles.Dimensions.end(),
                                          [&](const auto& d) { return EqualsNoCase(d.first, name); });
      if (dimension == tiles.Dimensions.end())
        Fail("the ResourceURL template " + QuoteForMessage(resourceTemplate) + " has {" + std::string(name) +
             "}, which is neither a tile field nor a Dimension of the layer");
      url += PathValue(dimension->second);
    }
    // close is an index into rest, so this drops everything through the }. Values already filled
    // in are not scanned again, and a brace in one cannot start a new field.
    rest.remove_prefix(close + 1);
  }
  return url;
}

}  // namespace satview
