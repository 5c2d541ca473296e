#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fetch/TileSourceInfo.h"
#include "fetch/stack/TileStack.h"
#include "platform/HttpClient.h"
#include "settings/Settings.h"
#include "tiles/TileId.h"

namespace satview {

// A TileUrl=wmts:, wms: or tilejson: source once its document is read: the
// description of its tiles and the URL of each.
struct TServiceSource {
  TTileSourceInfo Info;
  std::function<std::string(const TTileId&)> Url;
};

// Reads a document's bytes (FetchServiceDocument's form), so that tests can
// count and hand over what would be fetched.
using TServiceDocumentReader =
    std::function<std::string(const TSettings& settings, const std::string& url, uint64_t maxBytes)>;

// Where the document is read from: the capabilities of a WMS service (its
// GetCapabilities request, unless the URL is a file or asks for them
// already), the URL itself for WMTS and TileJSON. Empty when the settings'
// TileUrl names no service.
std::string ServiceDocumentUrl(const TSettings& settings);

// The source the settings make of document, the bytes of their service's
// document: the layer, style, format, matrix set and dimensions chosen as
// the settings say (the document's defaults otherwise), the settings'
// MinZoom, MaxZoom and Bounds narrowing what the document declares, their
// Attribution over the document's. Raises ESettingsError naming the document
// when it cannot be parsed or offers nothing the settings can use.
TServiceSource ServiceSourceFrom(const TSettings& settings, const std::string& document);

// The file beside the cache file of the settings' source that keeps its
// document for offline use.
std::filesystem::path KeptDocumentPath(const std::string& cacheFolder, const TSettings& settings);

// Reads the settings' service document once for the run: fetched (http,
// https through the settings' proxy and CA file, or file:///) and kept beside
// the cache file when the fill has a cache; offline, that kept copy instead.
// The source it makes is what TileSourceInfoOf, TileUrlForm and the stacks
// built after give for these settings. Raises ESettingsError naming the
// document when it cannot be read or used, or offline when none was kept.
// Does nothing for a source without a document; called again, reads the
// document again.
void PrepareServiceSource(const TSettings& settings, const TFillSettings& fill,
                          const TServiceDocumentReader& read = {});

// The settings that pick a source from a document (TileUrl, the choices, the
// range, Attribution) and none of the rest: no proxy, no credentials.
TSettings ServiceChoicesOf(const TSettings& settings);

// The source PrepareServiceSource made for these settings; null when the
// settings name no service or it was not prepared.
std::shared_ptr<const TServiceSource> PreparedServiceSource(const TSettings& settings);

}  // namespace satview
