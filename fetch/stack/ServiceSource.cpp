/*
 * Turns a WMTS, WMS or TileJSON document into a tile description and a URL function, and keeps the
 * results for the process. PrepareServiceSource gets the bytes from the network, a file or the
 * copy kept for offline use, has ServiceSourceFrom parse them and apply the settings, then stores
 * the source in a map guarded by a mutex. PreparedServiceSource looks it up afterwards, and finds
 * it only with settings that give the same PreparedKey. The proxy and user agent are not part of
 * that key.
 */
#include "fetch/stack/ServiceSource.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/Text.h"
#include "cache/CacheSource.h"
#include "fetch/stack/ServiceDocumentFetch.h"
#include "picture/AtomicFile.h"
#include "services/ServiceDocument.h"
#include "services/ServiceUrl.h"
#include "services/TileJson.h"
#include "services/WmsCapabilities.h"
#include "services/WmsGetMap.h"
#include "services/WmtsCapabilities.h"
#include "services/WmtsTileUrl.h"

namespace satview {
namespace {

// What messages show of a URL: its query can hold a key.
std::string Shown(const std::string& url) { return url.substr(0, url.find('?')); }

std::string DocumentName(const TServiceUrl& service, const TSettings& settings) {
  return "the " + std::string(ServiceKindName(service.Kind)) + " document " +
         Shown(ServiceDocumentUrl(settings));
}

// The document declares the zooms it has; the tiles of this program go to
// kMaxDepth.
void SetZooms(TTileSourceInfo& info, int minZoom, int maxZoom) {
  // MaxZoom is settled first because it bounds MinZoom: a declared 5..3 becomes 3..3, so the range
  // is never inverted.
  info.MaxZoom = std::clamp(maxZoom, 0, kMaxDepth);
  info.MinZoom = std::clamp(minZoom, 0, info.MaxZoom);
}

// The settings narrow what the document declares, as they do a template's range.
void ApplySettings(TTileSourceInfo& info, const TSettings& settings, const std::string& document) {
  if (settings.TileSize && *settings.TileSize != info.TileSize)
    throw ESettingsError("TileSize is " + std::to_string(*settings.TileSize) + ", but " + document +
                         " gives tiles of " + std::to_string(info.TileSize) + " pixels");
  if (settings.ZoomOffset)
    throw ESettingsError("ZoomOffset moves the {z} of a URL template; " + document +
                         " numbers its own zooms");
  // The two ranges are intersected, and an unset end leaves the document's: 3..14 with MinZoom 5
  // and MaxZoom 18 gives 5..14.
  info.MinZoom = std::max(info.MinZoom, settings.MinZoom.value_or(info.MinZoom));
  info.MaxZoom = std::min(info.MaxZoom, settings.MaxZoom.value_or(info.MaxZoom));
  if (info.MinZoom > info.MaxZoom)
    throw ESettingsError("MinZoom and MaxZoom leave no zoom of the " + std::to_string(info.MinZoom) + ".." +
                         std::to_string(info.MaxZoom) + " that " + document + " has");
  if (settings.Bounds) info.Bounds = settings.Bounds;
  if (!settings.Attribution.empty()) info.Attribution = settings.Attribution;
}

// Tells the cache apart the tiles of each choice made from one document.
std::string ChoiceKey(const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& choices) {
  // Empty values are left out: layer a and format image/png with no style give the URL's key
  // followed by (layer a, format image/png). Changing the names or their order would file the same
  // tiles under another key.
  std::string key = CacheSourceKey(url);
  std::string list;
  for (const auto& [name, value] : choices)
    if (!value.empty()) list += (list.empty() ? "" : ", ") + name + " " + value;
  return list.empty() ? key : key + " (" + list + ")";
}

// A document states the size of its tiles: a tile of another size is missing.
TServiceSource DeclaredSource(TTileAddressing addressing, int tileSize) {
  // Starts from the defaults, so what a caller leaves unset stays at zooms 0 to kMaxDepth, rows
  // from the north and no bounds.
  TServiceSource source;
  source.Info.Addressing = addressing;
  source.Info.TileSize = tileSize;
  source.Info.TileSizeDeclared = true;
  return source;
}

TServiceSource WmtsSource(const TSettings& settings, const TServiceUrl& service,
                          const std::string& document) {
  const TWmtsCapabilities capabilities = ParseWmtsCapabilities(document);
  const TWmtsWanted wanted{.Layer = settings.Layer,
                           .Style = settings.Style,
                           .Format = settings.ImageFormat,
                           .MatrixSet = settings.TileMatrixSet,
                           .Dimensions = settings.Dimensions};
  // Shared, since the Url function below outlives this call and its copies all read the one
  // choice.
  auto tiles = std::make_shared<const TWmtsTiles>(ChooseWmtsTiles(capabilities, wanted));
  TServiceSource source = DeclaredSource(TTileAddressing::WmtsMatrix, tiles->Pyramid.TileSize);
  TTileSourceInfo& info = source.Info;
  SetZooms(info, tiles->Pyramid.MinZoom(), tiles->Pyramid.MaxZoom());
  if (const TWmtsLayer* layer = capabilities.FindLayer(tiles->Layer); layer && layer->Bounds)
    info.Bounds = layer->Bounds;
  std::vector<std::pair<std::string, std::string>> choices = {{"layer", tiles->Layer},
                                                              {"style", tiles->Style},
                                                              {"format", tiles->Format},
                                                              {"matrix set", tiles->Pyramid.MatrixSet}};
  // A dimension such as time can change the picture at the same z/x/y, so its value goes into the
  // key too.
  for (const auto& [name, value] : tiles->Dimensions) choices.emplace_back(name, value);
  info.CacheKey = ChoiceKey(service.Url, choices);
  source.Url = [tiles](const TTileId& tile) { return WmtsTileUrl(*tiles, tile.Depth(), tile.X, tile.Y); };
  return source;
}

TServiceSource WmsSource(const TSettings& settings, const TServiceUrl& service, const std::string& document) {
  const TWmsCapabilities capabilities = ParseWmsCapabilities(document);
  const TWmsWanted wanted{.Layer = settings.Layer, .Style = settings.Style, .Format = settings.ImageFormat};
  auto request = std::make_shared<const TWmsGetMap>(ChooseWmsGetMap(capabilities, wanted));
  // No zoom range is set for WMS: it stays 0 to kMaxDepth until ApplySettings narrows it. The
  // picture's width serves as the tile's side.
  TServiceSource source = DeclaredSource(TTileAddressing::WmsBox, request->Width);
  TTileSourceInfo& info = source.Info;
  if (const TWmsLayer* layer = capabilities.FindLayer(request->Layers)) {
    if (layer->Bounds) info.Bounds = layer->Bounds;
    info.Attribution = layer->Attribution;
  }
  info.CacheKey = ChoiceKey(service.Url, {{"layer", request->Layers},
                                          {"style", request->Styles},
                                          {"format", request->Format},
                                          {"version", request->Version}});
  source.Url = [request](const TTileId& tile) { return WmsGetMapUrl(*request, tile); };
  return source;
}

TServiceSource TileJsonSource(const std::string& document) {
  auto tileJson = std::make_shared<const TTileJson>(ParseTileJson(document));
  TServiceSource source = DeclaredSource(TTileAddressing::UrlTemplate, tileJson->TileSize);
  TTileSourceInfo& info = source.Info;
  info.RowOrigin = tileJson->Tms ? TRowOrigin::South : TRowOrigin::North;
  SetZooms(info, tileJson->MinZoom, tileJson->MaxZoom);
  info.Bounds = tileJson->Bounds;
  info.Attribution = tileJson->Attribution;
  std::string templates;
  for (const std::string& tiles : tileJson->Tiles) templates += (templates.empty() ? "" : " ") + tiles;
  // The templates, not the document's address, name the tiles.
  info.CacheKey = CacheSourceKey(templates);
  source.Url = [tileJson](const TTileId& tile) {
    return TileJsonTileUrl(*tileJson, tile.Depth(), tile.X, tile.Y);
  };
  return source;
}

// The settings that pick a source from a document, as text: one prepared
// source for each.
std::string PreparedKey(const TSettings& settings) {
  // TileUrlForm looks sources up with the reduced copy from ServiceChoicesOf, so a field read here
  // but not copied there would give another key and find nothing. Newlines keep an empty Layer
  // with a set Style apart from the reverse.
  std::string key = settings.TileUrl + '\n' + settings.Layer + '\n' + settings.Style + '\n' +
                    settings.ImageFormat + '\n' + settings.TileMatrixSet + '\n' + settings.Attribution + '\n';
  for (const auto& [name, value] : settings.Dimensions) key += name + '=' + value + ',';
  // -1 stands for an unset zoom, to tell it from a MinZoom of 0.
  key += '\n' + std::to_string(settings.MinZoom.value_or(-1)) + ' ' +
         std::to_string(settings.MaxZoom.value_or(-1));
  if (settings.Bounds)
    key += ' ' + std::to_string(settings.Bounds->West) + ' ' + std::to_string(settings.Bounds->South) + ' ' +
           std::to_string(settings.Bounds->East) + ' ' + std::to_string(settings.Bounds->North);
  return key;
}

std::mutex& PreparedMutex() {
  static std::mutex mutex;
  return mutex;
}

// Both callers hold PreparedMutex while they touch the map. Entries are replaced but never erased,
// so it grows by one for each distinct PreparedKey.
std::map<std::string, std::shared_ptr<const TServiceSource>>& Prepared() {
  static std::map<std::string, std::shared_ptr<const TServiceSource>> prepared;
  return prepared;
}

// A copy that cannot be written costs only the offline use.
void KeepDocument(const std::filesystem::path& path, const std::string& document) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  try {
    TAtomicFile file(path.string());
    file.Write(document);
    file.Commit();
  } catch (const std::exception&) {
  }
}

}  // namespace

std::string ServiceDocumentUrl(const TSettings& settings) {
  std::optional<TServiceUrl> service;
  // A malformed service URL gives the same empty answer as a TileUrl that names no service;
  // ServiceSourceFrom and PrepareServiceSource let that error through instead.
  try {
    service = ParseServiceUrl(settings.TileUrl);
  } catch (const EServiceUrl&) {
  }
  if (!service) return {};
  // Only a WMS read over the web needs its address turned into a GetCapabilities request; a local
  // file already is the document.
  if (service->Kind == TServiceKind::Wms && !LocalPathOfUrl(service->Url))
    return WmsCapabilitiesUrl(service->Url);
  return service->Url;
}

TServiceSource ServiceSourceFrom(const TSettings& settings, const std::string& document) {
  const std::optional<TServiceUrl> service = ParseServiceUrl(settings.TileUrl);
  if (!service) throw ESettingsError("TileUrl names no service's document");
  const std::string name = DocumentName(*service, settings);
  TServiceSource source;
  // Only the document's faults are reworded here; an ESettingsError from ApplySettings comes after
  // this block and passes as it is.
  try {
    switch (service->Kind) {
      case TServiceKind::Wmts:
        source = WmtsSource(settings, *service, document);
        break;
      case TServiceKind::Wms:
        source = WmsSource(settings, *service, document);
        break;
      case TServiceKind::TileJson:
        source = TileJsonSource(document);
        break;
    }
  } catch (const EServiceDocument& e) {
    throw ESettingsError("cannot use " + name + ": " + e.what());
  }
  // Set after the switch, which replaces the whole source. ApplySettings goes last because it
  // compares and narrows what the document put in Info.
  source.Info.Address = service->Url;
  source.Info.Media = TMediaAccept::JpegOrPng;
  ApplySettings(source.Info, settings, name);
  return source;
}

// TileUrlForm's URL function holds this copy and passes it to PreparedServiceSource for each tile;
// a new setting that picks the source belongs both here and in PreparedKey.
TSettings ServiceChoicesOf(const TSettings& settings) {
  TSettings choices;
  choices.TileUrl = settings.TileUrl;
  choices.Layer = settings.Layer;
  choices.Style = settings.Style;
  choices.ImageFormat = settings.ImageFormat;
  choices.TileMatrixSet = settings.TileMatrixSet;
  choices.Dimensions = settings.Dimensions;
  choices.Attribution = settings.Attribution;
  choices.MinZoom = settings.MinZoom;
  choices.MaxZoom = settings.MaxZoom;
  choices.Bounds = settings.Bounds;
  return choices;
}

std::filesystem::path KeptDocumentPath(const std::string& cacheFolder, const TSettings& settings) {
  // Named by TileUrl alone, without the layer or other choices: settings that differ only in those
  // share one kept document, and each online preparation with a cache writes it anew.
  return std::filesystem::path(cacheFolder) / (CacheFileName(CacheSourceKey(settings.TileUrl)) + ".document");
}

void PrepareServiceSource(const TSettings& settings, const TFillSettings& fill,
                          const TServiceDocumentReader& read) {
  const std::optional<TServiceUrl> service = ParseServiceUrl(settings.TileUrl);
  if (!service) return;
  const std::string url = ServiceDocumentUrl(settings);
  const std::string name = DocumentName(*service, settings);
  const uint64_t maxBytes = TServiceDocumentLimits{}.MaxBytes;
  std::string document;
  if (fill.Offline) {
    const std::filesystem::path kept = KeptDocumentPath(fill.CacheFolder, settings);
    try {
      document = ReadServiceDocumentFile(kept.string(), maxBytes);
    } catch (const EServiceFetch& e) {
      throw ESettingsError("--offline reads " + name +
                           " from the copy kept with the cache, and there is none (" + e.what() +
                           "); run once online with the cache on");
    }
  } else {
    try {
      document = read ? read(settings, url, maxBytes) : FetchServiceDocument(settings, url, maxBytes);
    } catch (const EServiceFetch& e) {
      throw ESettingsError("cannot read " + name + ": " + e.what());
    }
  }
  // Parsed before it is kept, so a document that cannot be used raises here and leaves an earlier
  // kept copy as it was.
  auto source = std::make_shared<const TServiceSource>(ServiceSourceFrom(settings, document));
  if (!fill.Offline && !fill.CacheFolder.empty())
    KeepDocument(KeptDocumentPath(fill.CacheFolder, settings), document);
  // Taken only now, so that lookups do not wait for the network or the parsing.
  std::lock_guard lock(PreparedMutex());
  // Preparing again replaces the entry; whoever holds the earlier source keeps it alive through
  // the shared pointer.
  Prepared()[PreparedKey(settings)] = std::move(source);
}

std::shared_ptr<const TServiceSource> PreparedServiceSource(const TSettings& settings) {
  if (!HasServicePrefix(settings.TileUrl)) return nullptr;
  std::lock_guard lock(PreparedMutex());
  const auto found = Prepared().find(PreparedKey(settings));
  // The pointer is copied while the lock is held, so it stays good if the entry is replaced
  // afterwards.
  return found == Prepared().end() ? nullptr : found->second;
}

}  // namespace satview
