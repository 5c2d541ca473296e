#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ServiceDocument.h"

namespace satview {

struct TWmsStyle {
  std::string Name;
  std::string Title;
};

// A layer a GetMap request can name, with what it inherits from the layers
// around it (CRSs, styles, bounds, attribution) already merged in.
struct TWmsLayer {
  std::string Name;
  std::string Title;
  std::vector<TWmsStyle> Styles;
  std::vector<std::string> Crs;  // SRS in 1.1.1
  std::optional<TGeoRect> Bounds;
  std::string Attribution;  // its Attribution's Title; empty when none
  bool Opaque = false;

  // Offered in EPSG:3857 or its older name EPSG:900913; empty when in neither.
  std::string WebMercatorCrs() const;
};

struct TWmsCapabilities {
  std::string Version;  // "1.1.1", "1.3.0"
  std::string Title;
  std::vector<std::string> Formats;  // of GetMap
  std::string GetMapUrl;             // the Get OnlineResource of GetMap
  std::vector<TWmsLayer> Layers;     // named layers, in document order

  const TWmsLayer* FindLayer(std::string_view name) const;
};

// Parses a WMS 1.1.x (WMT_MS_Capabilities) or 1.3.0 (WMS_Capabilities)
// GetCapabilities document; raises EServiceDocument naming the field that is
// absent or odd.
TWmsCapabilities ParseWmsCapabilities(std::string_view xml, const TServiceDocumentLimits& limits = {});

// The GetCapabilities request of the service at serviceUrl; a URL that asks
// for capabilities already (REQUEST=GetCapabilities) is taken as it is.
std::string WmsCapabilitiesUrl(const std::string& serviceUrl);

}  // namespace satview
