/*
 * Reads a WMTS capabilities document into plain structs and refuses, naming the field, what a tile
 * request could not use. ParseWmtsCapabilities owns the XML tree and walks it with a TWmtsReader,
 * whose small helpers fetch, count and convert fields within the limits. The where string handed
 * down through them tells the message which layer, set or matrix is at fault. Links from layers to
 * matrix sets are checked last, once both lists are complete. One bad layer or set fails the whole
 * document, since a failure raises instead of skipping the entry.
 */
#include "services/WmtsCapabilities.h"

#include <sstream>

#include "base/Text.h"
#include "services/XmlTree.h"

namespace satview {
namespace {

constexpr std::string_view kDocument = "WMTS capabilities";

// Keeps no state but the limits, so its methods are const and can be called in any order.
class TWmtsReader {
 public:
  explicit TWmtsReader(const TServiceDocumentLimits& limits) : limits_(limits) {}

  // Being noreturn, it lets callers use a value straight after the check, as Count does with
  // *value.
  [[noreturn]] void Fail(std::string_view what) const { FailDocument(kDocument, what); }

  std::string Text(const xmlNode* node) const { return TextOf(node, kDocument, limits_); }
  std::string Child(const xmlNode* parent, std::string_view name) const {
    return ChildText(parent, name, kDocument, limits_);
  }

  // Too many elements are an error and not a shortened list, so a caller never works on part of a
  // layer without knowing. Exactly limit elements still pass.
  std::vector<const xmlNode*> Children(const xmlNode* parent, std::string_view name, std::string_view where,
                                       size_t limit) const {
    std::vector<const xmlNode*> found = ChildElements(parent, name);
    if (found.size() > limit)
      Fail(std::string(where) + " has " + std::to_string(found.size()) + " " + std::string(name) +
           " elements, more than the " + std::to_string(limit) + " taken");
    return found;
  }

  // An element that is there but empty fails just as an absent one does.
  std::string Required(const xmlNode* parent, std::string_view name, std::string_view where) const {
    std::string text = Child(parent, name);
    if (text.empty())
      Fail(where.empty() ? std::string(name) + " is missing"
                         : std::string(where) + " has no " + std::string(name));
    return text;
  }

  // Both ends of 1..max are allowed. Zero is refused because these are sizes, and a tile or matrix
  // of size 0 covers nothing.
  int64_t Count(const xmlNode* parent, std::string_view name, std::string_view where, long long max) const {
    const std::string text = Required(parent, name, where);
    const std::optional<long long> value = ParseDocumentInteger(text, 1, max);
    if (!value)
      Fail(std::string(where) + " has " + std::string(name) + " " + QuoteForMessage(text) +
           ", not a whole number in 1.." + std::to_string(max));
    return *value;
  }

  // Unlike Count this admits 0, since tile rows and columns are numbered from 0.
  int64_t Index(const xmlNode* parent, std::string_view name, std::string_view where) const {
    const std::string text = Required(parent, name, where);
    const std::optional<long long> value = ParseDocumentInteger(text, 0, INT64_MAX);
    if (!value)
      Fail(std::string(where) + " has " + std::string(name) + " " + QuoteForMessage(text) +
           ", not a whole number from 0");
    return *value;
  }

  // Two numbers separated by blanks, as LowerCorner and TopLeftCorner hold.
  std::pair<double, double> Pair(const xmlNode* parent, std::string_view name, std::string_view where) const {
    const std::string text = Required(parent, name, where);
    std::istringstream words(text);
    std::string first, second, extra;
    // extra is there to catch a third word: "-180 90" passes and "-180 90 0" does not. Any run of
    // blanks or line breaks separates the words.
    words >> first >> second >> extra;
    const std::optional<double> a = ParseDocumentNumber(first), b = ParseDocumentNumber(second);
    if (!a || !b || !extra.empty())
      Fail(std::string(where) + " has " + std::string(name) + " " + QuoteForMessage(text) +
           ", not two numbers");
    return {*a, *b};
  }

  // The identifier is read first because every later message quotes it. Styles, dimensions,
  // resource URLs and bounds may be absent; the checks at the end insist only on a format and a
  // matrix set link.
  TWmtsLayer Layer(const xmlNode* node) const {
    TWmtsLayer layer;
    layer.Identifier = Child(node, "Identifier");
    if (layer.Identifier.empty()) Fail("a Layer has no ows:Identifier");
    const std::string where = "Layer " + QuoteForMessage(layer.Identifier);
    layer.Title = Child(node, "Title");
    for (const xmlNode* style : Children(node, "Style", where, limits_.MaxListEntries)) {
      TWmtsStyle parsed;
      parsed.Identifier = Required(style, "Identifier", where + " Style");
      parsed.Title = Child(style, "Title");
      parsed.IsDefault = Trim(AttributeOf(style, "isDefault")) == "true";
      layer.Styles.push_back(std::move(parsed));
    }
    for (const xmlNode* format : Children(node, "Format", where, limits_.MaxListEntries)) {
      std::string text = Text(format);
      if (text.empty()) Fail(where + " has an empty Format");
      layer.Formats.push_back(std::move(text));
    }
    for (const xmlNode* link : Children(node, "TileMatrixSetLink", where, limits_.MaxListEntries)) {
      TWmtsMatrixSetLink parsed;
      parsed.TileMatrixSet = Required(link, "TileMatrixSet", where + " TileMatrixSetLink");
      const std::string linkWhere = where + " TileMatrixSetLink " + QuoteForMessage(parsed.TileMatrixSet);
      // Without TileMatrixSetLimits, or with one that lists nothing, Limits stays empty, which
      // means the layer has every tile of the set.
      if (const xmlNode* limits = FirstChild(link, "TileMatrixSetLimits")) {
        for (const xmlNode* limit :
             Children(limits, "TileMatrixLimits", linkWhere, limits_.MaxMatricesPerSet)) {
          TWmtsMatrixLimits parsedLimit;
          parsedLimit.TileMatrix = Required(limit, "TileMatrix", linkWhere + " TileMatrixLimits");
          const std::string limitWhere =
              linkWhere + " TileMatrixLimits " + QuoteForMessage(parsedLimit.TileMatrix);
          parsedLimit.MinTileRow = Index(limit, "MinTileRow", limitWhere);
          parsedLimit.MaxTileRow = Index(limit, "MaxTileRow", limitWhere);
          parsedLimit.MinTileCol = Index(limit, "MinTileCol", limitWhere);
          parsedLimit.MaxTileCol = Index(limit, "MaxTileCol", limitWhere);
          // Both ends are inclusive, so a minimum equal to its maximum is a single row or column
          // and is accepted. The range is not compared with the matrix size here.
          if (parsedLimit.MinTileRow > parsedLimit.MaxTileRow ||
              parsedLimit.MinTileCol > parsedLimit.MaxTileCol)
            Fail(limitWhere + " has a minimum above its maximum");
          parsed.Limits.push_back(std::move(parsedLimit));
        }
      }
      layer.MatrixSetLinks.push_back(std::move(parsed));
    }
    for (const xmlNode* dimension : Children(node, "Dimension", where, limits_.MaxListEntries)) {
      TWmtsDimension parsed;
      parsed.Identifier = Required(dimension, "Identifier", where + " Dimension");
      const std::string dimensionWhere = where + " Dimension " + QuoteForMessage(parsed.Identifier);
      parsed.Default = Child(dimension, "Default");
      for (const xmlNode* value : Children(dimension, "Value", dimensionWhere, limits_.MaxListEntries))
        parsed.Values.push_back(Text(value));
      // Either one is enough: ChooseDimensions falls back on the default and checks a given value
      // against the list. With neither it would have nothing to go by.
      if (parsed.Default.empty() && parsed.Values.empty())
        Fail(dimensionWhere + " has neither Default nor Value");
      layer.Dimensions.push_back(std::move(parsed));
    }
    for (const xmlNode* resource : Children(node, "ResourceURL", where, limits_.MaxListEntries)) {
      TWmtsResourceUrl parsed;
      parsed.Format = std::string(Trim(AttributeOf(resource, "format")));
      parsed.ResourceType = std::string(Trim(AttributeOf(resource, "resourceType")));
      parsed.Template = std::string(Trim(AttributeOf(resource, "template")));
      if (parsed.Template.empty()) Fail(where + " has a ResourceURL without template");
      // AttributeOf takes no limits, unlike the element text read through Text, so the length is
      // checked here.
      if (parsed.Template.size() > limits_.MaxTextBytes) Fail(where + " has a ResourceURL template too long");
      layer.ResourceUrls.push_back(std::move(parsed));
    }
    if (const xmlNode* box = FirstChild(node, "WGS84BoundingBox")) {
      // WGS84BoundingBox puts longitude first: a LowerCorner of "-180 -90" is west -180, south
      // -90.
      const auto [west, south] = Pair(box, "LowerCorner", where + " WGS84BoundingBox");
      const auto [east, north] = Pair(box, "UpperCorner", where + " WGS84BoundingBox");
      layer.Bounds = CheckedBounds(kDocument, where + " WGS84BoundingBox", west, south, east, north);
    }
    // A GetTile request has to name both a format and a matrix set, so a layer lacking either
    // could not be requested.
    if (layer.Formats.empty()) Fail(where + " has no Format");
    if (layer.MatrixSetLinks.empty()) Fail(where + " has no TileMatrixSetLink");
    return layer;
  }

  // Matrices stay in document order and are not sorted by scale; code that needs a zoom order has
  // to establish it.
  TWmtsMatrixSet MatrixSet(const xmlNode* node) const {
    TWmtsMatrixSet set;
    set.Identifier = Child(node, "Identifier");
    if (set.Identifier.empty()) Fail("a TileMatrixSet has no ows:Identifier");
    const std::string where = "TileMatrixSet " + QuoteForMessage(set.Identifier);
    set.SupportedCrs = Required(node, "SupportedCRS", where);
    for (const xmlNode* matrix : Children(node, "TileMatrix", where, limits_.MaxMatricesPerSet)) {
      TWmtsTileMatrix parsed;
      parsed.Identifier = Required(matrix, "Identifier", where + " TileMatrix");
      const std::string matrixWhere = where + " TileMatrix " + QuoteForMessage(parsed.Identifier);
      const std::string scale = Required(matrix, "ScaleDenominator", matrixWhere);
      const std::optional<double> scaleValue = ParseDocumentNumber(scale);
      // The scale fixes the ground size of a pixel, so zero or less would leave the tiles without
      // extent.
      if (!scaleValue || *scaleValue <= 0)
        Fail(matrixWhere + " has ScaleDenominator " + QuoteForMessage(scale) + ", not a positive number");
      parsed.ScaleDenominator = *scaleValue;
      // The two numbers keep the document's order with no axis swap, so for a CRS that puts
      // northing first TopLeftX holds the northing.
      std::tie(parsed.TopLeftX, parsed.TopLeftY) = Pair(matrix, "TopLeftCorner", matrixWhere);
      // The bound of 8192 is what makes the narrowing to int lossless; Count has checked it before
      // the cast.
      parsed.TileWidth = static_cast<int>(Count(matrix, "TileWidth", matrixWhere, 8192));
      parsed.TileHeight = static_cast<int>(Count(matrix, "TileHeight", matrixWhere, 8192));
      // At most 2^40 tiles of at most 2^13 pixels make 2^53 pixels a side, which fits int64_t and
      // is still exact in a double.
      parsed.MatrixWidth = Count(matrix, "MatrixWidth", matrixWhere, int64_t{1} << 40);
      parsed.MatrixHeight = Count(matrix, "MatrixHeight", matrixWhere, int64_t{1} << 40);
      set.Matrices.push_back(std::move(parsed));
    }
    if (set.Matrices.empty()) Fail(where + " has no TileMatrix");
    return set;
  }

  // The KVP address of GetTile: a Get whose GetEncoding allows KVP, or that
  // names no encoding (KVP is then what the standard assumes).
  std::string KvpGetTile(const xmlNode* operations) const {
    // The first usable address in document order wins; operations other than GetTile are passed
    // over.
    for (const xmlNode* operation : ChildElements(operations, "Operation")) {
      if (Trim(AttributeOf(operation, "name")) != "GetTile") continue;
      for (const xmlNode* dcp : ChildElements(operation, "DCP"))
        for (const xmlNode* http : ChildElements(dcp, "HTTP"))
          for (const xmlNode* get : ChildElements(http, "Get")) {
            // Assumed until a GetEncoding constraint appears, which clears it unless one of its
            // values is KVP. A Get that allows only RESTful is thus skipped and the next one
            // tried, while one listing RESTful and KVP is taken. With several GetEncoding
            // constraints the last decides.
            bool kvp = true;
            for (const xmlNode* constraint : ChildElements(get, "Constraint")) {
              if (Trim(AttributeOf(constraint, "name")) != "GetEncoding") continue;
              kvp = false;
              for (const xmlNode* allowed : ChildElements(constraint, "AllowedValues"))
                for (const xmlNode* value : ChildElements(allowed, "Value"))
                  if (EqualsNoCase(Text(value), "KVP")) kvp = true;
            }
            const std::string href(Trim(AttributeOf(get, "href")));
            if (kvp && !href.empty()) {
              if (href.size() > limits_.MaxTextBytes) Fail("the GetTile address is too long");
              return href;
            }
          }
    }
    // Not an error at this point: the layers may have REST templates. ChooseWmtsTiles fails only
    // when both ways are missing.
    return {};
  }

 private:
  // A reference, so the limits must outlive the reader; in ParseWmtsCapabilities both last for the
  // call.
  const TServiceDocumentLimits& limits_;
};

}  // namespace

// If several styles are marked, the first of them wins. The pointer leads into Styles and is good
// only while that vector is unchanged.
const TWmtsStyle* TWmtsLayer::DefaultStyle() const {
  for (const TWmtsStyle& style : Styles)
    if (style.IsDefault) return &style;
  return Styles.empty() ? nullptr : &Styles.front();
}

// Compares exactly, case included, and returns the first match if an identifier occurs twice. The
// pointer leads into Layers, so it must not be kept past a change to that vector.
const TWmtsLayer* TWmtsCapabilities::FindLayer(std::string_view identifier) const {
  for (const TWmtsLayer& layer : Layers)
    if (layer.Identifier == identifier) return &layer;
  return nullptr;
}

// Follows the same rules as FindLayer, with the pointer leading into MatrixSets.
const TWmtsMatrixSet* TWmtsCapabilities::FindMatrixSet(std::string_view identifier) const {
  for (const TWmtsMatrixSet& set : MatrixSets)
    if (set.Identifier == identifier) return &set;
  return nullptr;
}

TWmtsCapabilities ParseWmtsCapabilities(std::string_view xml, const TServiceDocumentLimits& limits) {
  // Owns the whole tree: the xmlNode pointers below are valid only while doc lives. The result
  // holds its own strings and numbers, so it can outlast the tree.
  const TXmlDocOwner doc = ParseXmlDocument(xml, kDocument, limits);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  TWmtsReader reader(limits);
  // libxml2 names are strings of unsigned xmlChar, hence the cast in the message.
  if (!IsElement(root, "Capabilities"))
    reader.Fail("the root element is " + QuoteForMessage(reinterpret_cast<const char*>(root->name)) +
                ", not Capabilities");
  TWmtsCapabilities capabilities;
  capabilities.Title = reader.Child(FirstChild(root, "ServiceIdentification"), "Title");
  const xmlNode* contents = FirstChild(root, "Contents");
  if (!contents) reader.Fail("Contents is missing");
  // Only direct children of Contents are taken. The TileMatrixSet inside a layer's
  // TileMatrixSetLink has the same element name but merely refers to a set, and must not be read
  // as one.
  for (const xmlNode* set : reader.Children(contents, "TileMatrixSet", "Contents", limits.MaxMatrixSets))
    capabilities.MatrixSets.push_back(reader.MatrixSet(set));
  for (const xmlNode* layer : reader.Children(contents, "Layer", "Contents", limits.MaxLayers))
    capabilities.Layers.push_back(reader.Layer(layer));
  if (capabilities.Layers.empty()) reader.Fail("Contents has no Layer");
  // reader.Layer sees a single node and not the sets, so links are resolved here. A Contents
  // without any TileMatrixSet fails here too, because each layer has at least one link.
  for (const TWmtsLayer& layer : capabilities.Layers)
    for (const TWmtsMatrixSetLink& link : layer.MatrixSetLinks) {
      const TWmtsMatrixSet* set = capabilities.FindMatrixSet(link.TileMatrixSet);
      if (!set)
        reader.Fail("Layer " + QuoteForMessage(layer.Identifier) + " links to TileMatrixSet " +
                    QuoteForMessage(link.TileMatrixSet) + ", which Contents does not hold");
    }
  capabilities.KvpGetTileUrl = reader.KvpGetTile(FirstChild(root, "OperationsMetadata"));
  return capabilities;
}

}  // namespace satview
