#include "services/WmsCapabilities.h"

#include <algorithm>

#include "base/Text.h"
#include "services/XmlTree.h"

namespace satview {
namespace {

constexpr std::string_view kDocument = "WMS capabilities";

[[noreturn]] void Fail(std::string_view what) { FailDocument(kDocument, what); }

class TWmsReader {
 public:
  TWmsReader(const TServiceDocumentLimits& limits, TWmsCapabilities& out) : limits_(limits), out_(out) {}

  std::string Child(const xmlNode* parent, std::string_view name) const {
    return ChildText(parent, name, kDocument, limits_);
  }

  double Number(std::string_view text, const std::string& where, std::string_view field) const {
    const std::optional<double> value = ParseDocumentNumber(text);
    if (!value) Fail(where + " has " + std::string(field) + " " + QuoteForMessage(text) + ", not a number");
    return *value;
  }

  std::optional<TGeoRect> Bounds(const xmlNode* layer, const std::string& where) const {
    if (const xmlNode* box = FirstChild(layer, "EX_GeographicBoundingBox")) {
      const std::string boxWhere = where + " EX_GeographicBoundingBox";
      const auto field = [&](std::string_view name) {
        const std::string text = Child(box, name);
        if (text.empty()) Fail(boxWhere + " has no " + std::string(name));
        return Number(text, boxWhere, name);
      };
      return CheckedBounds(kDocument, boxWhere, field("westBoundLongitude"), field("southBoundLatitude"),
                           field("eastBoundLongitude"), field("northBoundLatitude"));
    }
    if (const xmlNode* box = FirstChild(layer, "LatLonBoundingBox")) {
      const std::string boxWhere = where + " LatLonBoundingBox";
      const auto field = [&](std::string_view name) {
        const std::string text(Trim(AttributeOf(box, name)));
        if (text.empty()) Fail(boxWhere + " has no " + std::string(name));
        return Number(text, boxWhere, name);
      };
      return CheckedBounds(kDocument, boxWhere, field("minx"), field("miny"), field("maxx"), field("maxy"));
    }
    return std::nullopt;
  }

  void Layer(const xmlNode* node, const TWmsLayer& inherited) {
    TWmsLayer layer = inherited;
    layer.Name = Child(node, "Name");
    layer.Title = Child(node, "Title");
    const std::string where = layer.Name.empty() ? "a Layer titled " + QuoteForMessage(layer.Title)
                                                 : "Layer " + QuoteForMessage(layer.Name);
    for (std::string_view crsName : {"CRS", "SRS"})
      for (const xmlNode* crs : ChildElements(node, crsName)) {
        // 1.1.1 allows several codes in one SRS element, separated by blanks.
        const std::string text = TextOf(crs, kDocument, limits_);
        size_t start = 0;
        while (start < text.size()) {
          const size_t end = std::min(text.find(' ', start), text.size());
          std::string code = text.substr(start, end - start);
          if (!code.empty() && std::find(layer.Crs.begin(), layer.Crs.end(), code) == layer.Crs.end()) {
            if (layer.Crs.size() >= limits_.MaxListEntries) Fail(where + " has too many CRS");
            layer.Crs.push_back(std::move(code));
          }
          start = end + 1;
        }
      }
    for (const xmlNode* style : ChildElements(node, "Style")) {
      TWmsStyle parsed{Child(style, "Name"), Child(style, "Title")};
      if (parsed.Name.empty()) Fail(where + " has a Style without Name");
      const bool known = std::any_of(layer.Styles.begin(), layer.Styles.end(),
                                     [&](const TWmsStyle& s) { return s.Name == parsed.Name; });
      if (known) continue;
      if (layer.Styles.size() >= limits_.MaxListEntries) Fail(where + " has too many styles");
      layer.Styles.push_back(std::move(parsed));
    }
    if (std::optional<TGeoRect> bounds = Bounds(node, where)) layer.Bounds = bounds;
    if (std::string attribution = Child(FirstChild(node, "Attribution"), "Title"); !attribution.empty())
      layer.Attribution = std::move(attribution);
    if (const std::string opaque(Trim(AttributeOf(node, "opaque"))); !opaque.empty())
      layer.Opaque = opaque == "1" || opaque == "true";
    if (!layer.Name.empty()) {
      if (out_.Layers.size() >= limits_.MaxLayers)
        Fail("there are more than the " + std::to_string(limits_.MaxLayers) + " layers taken");
      out_.Layers.push_back(layer);
    }
    for (const xmlNode* child : ChildElements(node, "Layer")) Layer(child, layer);
  }

 private:
  const TServiceDocumentLimits& limits_;
  TWmsCapabilities& out_;
};

}  // namespace

std::string TWmsLayer::WebMercatorCrs() const {
  for (std::string_view wanted : {"EPSG:3857", "EPSG:900913"})
    for (const std::string& crs : Crs)
      if (EqualsNoCase(crs, wanted)) return std::string(wanted);
  return {};
}

const TWmsLayer* TWmsCapabilities::FindLayer(std::string_view name) const {
  for (const TWmsLayer& layer : Layers)
    if (layer.Name == name) return &layer;
  return nullptr;
}

std::string WmsCapabilitiesUrl(const std::string& serviceUrl) {
  std::string lower;
  for (const char c : serviceUrl) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const size_t query = lower.find('?');
  if (query != std::string::npos && lower.find("request=getcapabilities", query) != std::string::npos)
    return serviceUrl;
  return QueryStart(serviceUrl) + "SERVICE=WMS&REQUEST=GetCapabilities";
}

TWmsCapabilities ParseWmsCapabilities(std::string_view xml, const TServiceDocumentLimits& limits) {
  const TXmlDocOwner doc = ParseXmlDocument(xml, kDocument, limits);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!IsElement(root, "WMS_Capabilities") && !IsElement(root, "WMT_MS_Capabilities"))
    Fail("the root element is " + QuoteForMessage(reinterpret_cast<const char*>(root->name)) +
         ", not WMS_Capabilities or WMT_MS_Capabilities");
  TWmsCapabilities capabilities;
  capabilities.Version = std::string(Trim(AttributeOf(root, "version")));
  if (capabilities.Version.empty()) Fail("the root element has no version");
  TWmsReader reader(limits, capabilities);
  capabilities.Title = reader.Child(FirstChild(root, "Service"), "Title");
  const xmlNode* capability = FirstChild(root, "Capability");
  if (!capability) Fail("Capability is missing");
  const xmlNode* getMap = FirstChild(FirstChild(capability, "Request"), "GetMap");
  if (!getMap) Fail("Capability has no Request GetMap");
  for (const xmlNode* format : ChildElements(getMap, "Format")) {
    if (capabilities.Formats.size() >= limits.MaxListEntries) Fail("GetMap has too many Format elements");
    if (std::string text = TextOf(format, kDocument, limits); !text.empty())
      capabilities.Formats.push_back(text);
  }
  if (capabilities.Formats.empty()) Fail("GetMap has no Format");
  for (const xmlNode* dcp : ChildElements(getMap, "DCPType")) {
    const xmlNode* get = FirstChild(FirstChild(dcp, "HTTP"), "Get");
    capabilities.GetMapUrl = std::string(Trim(AttributeOf(FirstChild(get, "OnlineResource"), "href")));
    if (!capabilities.GetMapUrl.empty()) break;
  }
  if (capabilities.GetMapUrl.empty()) Fail("GetMap has no DCPType HTTP Get OnlineResource");
  if (capabilities.GetMapUrl.size() > limits.MaxTextBytes) Fail("the GetMap address is too long");
  for (const xmlNode* layer : ChildElements(capability, "Layer")) reader.Layer(layer, TWmsLayer{});
  if (capabilities.Layers.empty()) Fail("Capability has no Layer with a Name");
  return capabilities;
}

}  // namespace satview
