/*
 * Turns parsed WMTS, WMS and TileJSON documents into text for a terminal, with no output or change
 * of its own. Each describer starts a string with the kind of service and appends lines in a fixed
 * order, going through the layers and, inside them, their styles, formats or matrix sets. Optional
 * facts that are empty mostly get no line, while an empty list within a line is worded instead.
 * The WMTS part also runs the default tile choice on the same capabilities, so its last line shows
 * what would be picked or why nothing can be.
 */
#include "app/ServiceInfo.h"

#include "services/WebMercatorPyramid.h"
#include "services/WmtsTileUrl.h"

namespace satview {
namespace {

// The separator depends on the text so far, not on the position: "a" and "b" give "a, b", and an
// empty first item leaves no comma behind. A list without any text gives "none", so a line never
// ends after its colon.
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "none" : text;
}

// A single level reads "zoom 7", a range reads "zooms 0-18".
std::string Zooms(int min, int max) {
  return min == max ? "zoom " + std::to_string(min)
                    : "zooms " + std::to_string(min) + "-" + std::to_string(max);
}

std::string DescribePyramid(const TWebMercatorPyramid& pyramid) {
  return "Web Mercator, " + std::to_string(pyramid.TileSize) + "-px tiles, " +
         Zooms(pyramid.MinZoom(), pyramid.MaxZoom());
}

}  // namespace

// The order is spelled out at the end of the text because four bare numbers do not show which edge
// is which.
std::string DescribeBounds(const TGeoRect& b) {
  return FormatDocumentNumber(b.West) + ", " + FormatDocumentNumber(b.South) + ", " +
         FormatDocumentNumber(b.East) + ", " + FormatDocumentNumber(b.North) + " (west, south, east, north)";
}

std::string DescribeWmts(const TWmtsCapabilities& capabilities) {
  std::string text = "kind: WMTS\n";
  if (!capabilities.Title.empty()) text += "title: " + capabilities.Title + "\n";
  text += "access: ";
  bool rest = false;
  // One layer with a resource URL is enough for the whole service to count as RESTful.
  for (const TWmtsLayer& layer : capabilities.Layers) rest = rest || !layer.ResourceUrls.empty();
  // Both ways are named only when a KVP address is there as well; without any resource URL the
  // line says KVP.
  text += rest && !capabilities.KvpGetTileUrl.empty() ? "KVP and RESTful\n" : rest ? "RESTful\n" : "KVP\n";
  for (const TWmtsLayer& layer : capabilities.Layers) {
    text += "layer " + layer.Identifier + (layer.Title.empty() ? "" : ": " + layer.Title) + "\n";
    std::vector<std::string> styles;
    // The default is recognised by its address, not its identifier, so DefaultStyle() has to point
    // into layer.Styles for the mark to appear. A null pointer marks no style.
    const TWmtsStyle* defaultStyle = layer.DefaultStyle();
    for (const TWmtsStyle& style : layer.Styles)
      styles.push_back(style.Identifier + (&style == defaultStyle ? " (default)" : ""));
    text += "  styles: " + Joined(styles) + "\n";
    text += "  formats: " + Joined(layer.Formats) + "\n";
    for (const TWmtsDimension& dimension : layer.Dimensions)
      text += "  dimension " + dimension.Identifier + ": " + Joined(dimension.Values) +
              (dimension.Default.empty() ? "" : " (default " + dimension.Default + ")") + "\n";
    for (const TWmtsMatrixSetLink& link : layer.MatrixSetLinks) {
      // A link carries only the identifier of its set, so the set is looked up, and a null result
      // is handled in the two steps below.
      const TWmtsMatrixSet* set = capabilities.FindMatrixSet(link.TileMatrixSet);
      // The link's limits go in here, so the zooms are those for this layer; the list of sets
      // further down passes no limits and can show another range for the same set.
      const std::optional<TWebMercatorPyramid> pyramid =
          set ? WebMercatorPyramidOf(*set, link.Limits) : std::nullopt;
      // Three outcomes: a pyramid gives its tile size and zooms, a set that is no such pyramid
      // gives its CRS, and an identifier without a set gives "?".
      text +=
          "  tile matrix set " + link.TileMatrixSet + ": " +
          (pyramid ? DescribePyramid(*pyramid)
                   : (set ? set->SupportedCrs : std::string("?")) + ", not the Web Mercator tile pyramid") +
          "\n";
    }
    if (layer.Bounds) text += "  bounds: " + DescribeBounds(*layer.Bounds) + "\n";
  }
  for (const TWmtsMatrixSet& set : capabilities.MatrixSets) {
    // Relies on each set holding at least one matrix, as front() and back() need one. With
    // matrices "0" to "18" this reads "19 matrices 0 to 18"; with just "0" it reads "1 matrix 0".
    text += "tile matrix set " + set.Identifier + ": " + set.SupportedCrs + ", " +
            std::to_string(set.Matrices.size()) + (set.Matrices.size() == 1 ? " matrix " : " matrices ") +
            set.Matrices.front().Identifier +
            (set.Matrices.size() == 1 ? "" : " to " + set.Matrices.back().Identifier);
    if (const std::optional<TWebMercatorPyramid> pyramid = WebMercatorPyramidOf(set))
      text += ": " + DescribePyramid(*pyramid);
    text += "\n";
  }
  // Having no usable default is a fact to report, not a failure: the exception becomes the last
  // line and the text built so far is kept. Exceptions of other types still reach the caller.
  try {
    const TWmtsTiles tiles = ChooseWmtsTiles(capabilities);
    text += "default choice: layer " + tiles.Layer + ", style " + tiles.Style + ", format " + tiles.Format +
            ", tile matrix set " + tiles.Pyramid.MatrixSet + " (" +
            (tiles.RestTemplate.empty() ? "KVP" : "RESTful") + ")\n";
  } catch (const EServiceDocument& e) {
    text += "no default choice: " + std::string(e.what()) + "\n";
  }
  return text;
}

std::string DescribeWms(const TWmsCapabilities& capabilities) {
  std::string text = "kind: WMS " + capabilities.Version + "\n";
  if (!capabilities.Title.empty()) text += "title: " + capabilities.Title + "\n";
  text += "formats: " + Joined(capabilities.Formats) + "\n";
  for (const TWmsLayer& layer : capabilities.Layers) {
    text += "layer " + layer.Name + (layer.Title.empty() ? "" : ": " + layer.Title) + "\n";
    std::vector<std::string> styles;
    for (const TWmsStyle& style : layer.Styles) styles.push_back(style.Name);
    // An empty list gets its own wording here, since the "none" of Joined would suggest that the
    // layer cannot be drawn.
    text +=
        "  styles: " + (styles.empty() ? std::string("the service's default only") : Joined(styles)) + "\n";
    // An empty name is the sign that the layer has no Web Mercator CRS.
    const std::string mercator = layer.WebMercatorCrs();
    text += "  Web Mercator: " + (mercator.empty() ? std::string("not offered") : "offered as " + mercator) +
            "\n";
    if (layer.Bounds) text += "  bounds: " + DescribeBounds(*layer.Bounds) + "\n";
    if (!layer.Attribution.empty()) text += "  attribution: " + layer.Attribution + "\n";
  }
  return text;
}

std::string DescribeTileJson(const TTileJson& tileJson) {
  std::string text =
      "kind: TileJSON" + (tileJson.TileJsonVersion.empty() ? "" : " " + tileJson.TileJsonVersion) + "\n";
  if (!tileJson.Name.empty()) text += "name: " + tileJson.Name + "\n";
  for (const std::string& tiles : tileJson.Tiles) text += "tiles: " + tiles + "\n";
  if (!tileJson.Subdomains.empty()) text += "subdomains: " + Joined(tileJson.Subdomains) + "\n";
  // The std::string is needed: both operands would otherwise be character pointers, which cannot
  // be added.
  text += std::string("scheme: ") + (tileJson.Tms ? "tms (rows counted from the south)" : "xyz") + "\n";
  text += "zoom range: " + std::to_string(tileJson.MinZoom) + "-" + std::to_string(tileJson.MaxZoom) + "\n";
  text += "tile size: " + std::to_string(tileJson.TileSize) + "\n";
  if (!tileJson.Format.empty()) text += "format: " + tileJson.Format + "\n";
  if (tileJson.Bounds) text += "bounds: " + DescribeBounds(*tileJson.Bounds) + "\n";
  // Longitude comes before latitude, in line with the west, south order of the bounds.
  if (tileJson.Center)
    text += "center: " + FormatDocumentNumber(tileJson.Center->Longitude) + ", " +
            FormatDocumentNumber(tileJson.Center->Latitude) + " at zoom " +
            FormatDocumentNumber(tileJson.Center->Zoom) + "\n";
  if (!tileJson.Attribution.empty()) text += "attribution: " + tileJson.Attribution + "\n";
  return text;
}

}  // namespace satview
