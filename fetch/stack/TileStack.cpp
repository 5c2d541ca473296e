#include "fetch/stack/TileStack.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "cache/CacheSource.h"
#include "cache/CachedSource.h"
#include "cache/TileCache.h"
#include "fetch/BodyLimits.h"
#include "fetch/CurlEndpoint.h"
#include "fetch/HttpEndpoint.h"
#include "fetch/Prefetcher.h"
#include "fetch/stack/ServiceSource.h"
#include "local/LocalSources.h"
#include "services/ServiceUrl.h"
#include "tiles/TileAddress.h"
#include "tiles/TileUrlTemplate.h"

namespace satview {
namespace {

// A service's source as its document describes it, once read; before, what
// the settings alone tell.
TTileSourceInfo ServiceSourceInfoOf(const TSettings& settings) {
  if (const std::shared_ptr<const TServiceSource> prepared = PreparedServiceSource(settings))
    return prepared->Info;
  TTileSourceInfo info;
  info.Attribution = settings.Attribution;
  info.Address = settings.TileUrl;
  info.Media = TMediaAccept::JpegOrPng;
  info.Addressing = TTileAddressing::UrlTemplate;
  if (const std::optional<TServiceUrl> service = ParseServiceUrl(settings.TileUrl)) {
    info.Address = service->Url;
    if (service->Kind == TServiceKind::Wmts) info.Addressing = TTileAddressing::WmtsMatrix;
    if (service->Kind == TServiceKind::Wms) info.Addressing = TTileAddressing::WmsBox;
  }
  info.CacheKey = CacheSourceKey(settings.TileUrl);
  return info;
}

}  // namespace

namespace {

// The metadata is a few short rows; a file that takes longer to give them
// (a slow view, a writer's lock) is described without them.
constexpr std::chrono::milliseconds kMetadataReadBound{2000};

}  // namespace

TTileSourceInfo TileSourceInfoOf(const TSettings& settings) {
  if (HasServicePrefix(settings.TileUrl)) return ServiceSourceInfoOf(settings);
  TTileSourceInfo info;
  info.Attribution = settings.Attribution;
  if (settings.TileUrl.empty()) {
    info.Host = settings.TileServerHost;
    if (!info.Host.empty()) info.CacheKey = CacheSourceKeyForHost(info.Host);
    return info;
  }
  info.Address = settings.TileUrl;
  info.Media = TMediaAccept::JpegOrPng;
  if (settings.TileSize) {
    info.TileSize = *settings.TileSize;
    info.TileSizeDeclared = true;
  }
  info.CacheKey = CacheSourceKey(settings.TileUrl);
  switch (TileUrlSchemeOf(settings.TileUrl)) {
    case TTileUrlScheme::Web:
      info.Addressing = TTileAddressing::UrlTemplate;
      break;
    case TTileUrlScheme::File:
      info.Addressing = TTileAddressing::LocalFolder;
      break;
    case TTileUrlScheme::MBTiles:
      info.Addressing = TTileAddressing::MBTilesRow;
      info.RowOrigin = TRowOrigin::South;
      // What the file declares, unless the settings say otherwise; a file
      // that cannot be opened is refused where its tiles are read.
      try {
        TMBTilesReader reader(ParseMBTilesUrl(settings.TileUrl), kMetadataReadBound);
        const TMBTilesRange declared = reader.DeclaredRange();
        info.MinZoom = declared.MinZoom.value_or(info.MinZoom);
        info.MaxZoom = declared.MaxZoom.value_or(info.MaxZoom);
        info.Bounds = declared.Bounds;
      } catch (const std::exception&) {
      }
      break;
  }
  info.MinZoom = settings.MinZoom.value_or(info.MinZoom);
  info.MaxZoom = settings.MaxZoom.value_or(info.MaxZoom);
  if (settings.Bounds) info.Bounds = settings.Bounds;
  if (info.MinZoom > info.MaxZoom) info.MinZoom = info.MaxZoom;
  info.ZoomOffset = settings.ZoomOffset.value_or(0);
  // A service zoom below 0 names no tile.
  info.MinZoom = std::min(std::max(info.MinZoom, -info.ZoomOffset), info.MaxZoom);
  // The same URL names other tiles under another offset.
  if (info.ZoomOffset != 0) info.CacheKey += " (zoom offset " + std::to_string(info.ZoomOffset) + ")";
  return info;
}

namespace {

TTileUrlTemplate TemplateOf(const std::string& url, std::vector<std::string> subdomains, int32_t zoomOffset) {
  TTileUrlTemplate parsed = ParseTileUrlTemplate(url, std::move(subdomains));
  parsed.SetZoomOffset(zoomOffset);
  return parsed;
}

TTileUrlTemplate TemplateOf(const TSettings& settings, std::vector<std::string> subdomains) {
  return TemplateOf(settings.TileUrl, std::move(subdomains), settings.ZoomOffset.value_or(0));
}

}  // namespace

std::function<std::string(const TTileId&)> TileUrlForm(const TSettings& settings) {
  if (settings.TileUrl.empty()) {
    return [host = settings.TileServerHost](const TTileId& tile) {
      if (host.empty()) RequireTileServer(TSettings{});
      return TileKeyUrl(host, tile.Depth(), tile.X, tile.Y);
    };
  }
  // One file holds every tile: its row as the format counts it.
  if (TileUrlSchemeOf(settings.TileUrl) == TTileUrlScheme::MBTiles) {
    return [file = ParseMBTilesUrl(settings.TileUrl)](const TTileId& tile) {
      return file + " (zoom " + std::to_string(tile.Depth()) + ", column " + std::to_string(tile.X) +
             ", row " + std::to_string((int64_t{1} << tile.Depth()) - 1 - tile.Y) + ")";
    };
  }
  // A service's tiles are named as its document says, once it has been read
  // for the run; before, every tile says so, as a fault of the configuration.
  if (HasServicePrefix(settings.TileUrl)) {
    return [choices = ServiceChoicesOf(settings)](const TTileId& tile) -> std::string {
      if (const std::shared_ptr<const TServiceSource> prepared = PreparedServiceSource(choices))
        return prepared->Url(tile);
      throw ESettingsError("the document of TileUrl " + choices.TileUrl.substr(0, choices.TileUrl.find('?')) +
                           " was not read for this run");
    };
  }
  try {
    auto parsed = std::make_shared<const TTileUrlTemplate>(TemplateOf(settings, settings.TileSubdomains));
    return [parsed](const TTileId& tile) { return parsed->Expand(tile); };
  } catch (const std::exception&) {
    // Raised again for every tile, as a fault of the configuration.
    return [url = settings.TileUrl, subdomains = settings.TileSubdomains,
            offset = settings.ZoomOffset.value_or(0)](const TTileId& tile) {
      return TemplateOf(url, subdomains, offset).Expand(tile);
    };
  }
}

namespace {

TProxyAuthScheme ProxyAuthOf(const std::string& name) {
  if (name == "digest") return TProxyAuthScheme::Digest;
  if (name == "ntlm") return TProxyAuthScheme::Ntlm;
  if (name == "negotiate") return TProxyAuthScheme::Negotiate;
  if (name == "any") return TProxyAuthScheme::Any;
  return TProxyAuthScheme::Basic;
}

// A service may move its tiles or documents: this many redirects are followed.
constexpr int kServiceRedirects = 5;

}  // namespace

void SetCurlPath(const TSettings& settings, TCurlEndpointSettings& curl) {
  if (!settings.ProxyServer.empty()) {
    curl.Proxy.Scheme = settings.ProxyScheme.empty() ? "http" : settings.ProxyScheme;
    curl.Proxy.Auth = ProxyAuthOf(settings.ProxyAuth);
    curl.Proxy.Host = settings.ProxyServer;
    curl.Proxy.Port = settings.ProxyPort;
    curl.Proxy.Username = settings.ProxyUsername;
    curl.Proxy.Password = settings.ProxyPassword;
  }
  curl.UserAgent = settings.UserAgent;
  curl.Headers = settings.HttpHeaders;
  curl.TlsCaFile = settings.TlsCaFile;
  curl.MaxRedirects = kServiceRedirects;
}

void SetHttpPath(const TSettings& settings, THttpEndpointSettings& http) {
  http.Proxy.ProxyServer = settings.ProxyServer;
  http.Proxy.ProxyPort = settings.ProxyPort;
  http.Proxy.BasicAuthentication = true;
  http.Proxy.ProxyUsername = settings.ProxyUsername;
  http.Proxy.ProxyPassword = settings.ProxyPassword;
  http.UserAgent = settings.UserAgent;
}

namespace {

constexpr int kFastConnections = 8;
// The tiles --fast asks at once of a service on libcurl: HTTP/2 carries them
// as streams of one connection.
constexpr int kFastStreams = 64;
// The most tiles asked at once of the key form's server, a connection each;
// a template's service may be asked more, as streams of one HTTP/2 connection.
constexpr int kMaxKeyFormConnections = 16;

// Buffers from this size up are mappings of their own (see
// ReturnLargeBuffersToTheSystem).
constexpr int kOwnMappingBytes = 1 << 20;
// Free memory a heap keeps at its top before giving it back. glibc's 128 KiB
// (fixed once the mapping threshold is set) is less than one decoded tile
// (256 KiB): every tile's pictures were then given back when freed and
// faulted in again, page by page, for the next tile, with a TLB flush on
// every core each time; that was a third of a fill's CPU time. A few
// megabytes per heap hold a tile's working set; larger buffers do not come
// from the heaps at all.
constexpr int kKeptFreeHeapBytes = 4 << 20;

bool IsAbsolute(const std::optional<std::string>& dir) { return dir && !dir->empty() && dir->front() == '/'; }

std::string DefaultCacheFolder(const TEnvLookup& env) {
  // A relative XDG_CACHE_HOME is to be ignored, as if it were not set.
  if (std::optional<std::string> xdg = env("XDG_CACHE_HOME"); IsAbsolute(xdg)) return *xdg + "/satview";
  if (std::optional<std::string> home = env("HOME"); IsAbsolute(home)) return *home + "/.cache/satview";
  throw ESettingsError(
      "Cache=on needs XDG_CACHE_HOME or HOME set to an absolute folder; or set Cache to a folder");
}

THttpEndpointSettings EndpointSettings(const TSettings& settings, const TFillSettings& fill,
                                       const THttpTimeouts& timeouts) {
  THttpEndpointSettings http;
  http.Timeouts = timeouts;
  http.MaxBodySize = TileBodyLimit(fill.Connections);
  // Connections are kept only where the user chose the exchange: a template's
  // service, or several connections at once. The specified settings alone
  // keep one connection per tile.
  http.KeepConnections = TileSourceInfoOf(settings).IsTemplate() || fill.Connections > 1;
  // There each tile's connection is opened during the pause before it: the
  // same exchanges, with the peers' accepting out of the fill's time.
  http.ConnectAhead = !http.KeepConnections;
  http.Url = TileUrlForm(settings);
  SetHttpPath(settings, http);
  return http;
}

// The exchange fixed to the byte: the key form, straight or through a proxy
// given as a bare host, with Basic. It keeps the house's own client; every
// other exchange goes through libcurl.
bool IsFixedExchange(const TSettings& settings) {
  return settings.TileUrl.empty() && settings.ProxyScheme.empty() && settings.ProxyAuth == "basic";
}

TCurlEndpointSettings CurlSettings(const TSettings& settings, const TFillSettings& fill,
                                   const THttpTimeouts& timeouts) {
  TCurlEndpointSettings curl;
  curl.Url = TileUrlForm(settings);
  SetCurlPath(settings, curl);
  // Only a template's service takes them: the key form's requests are fixed.
  if (settings.TileUrl.empty()) curl.Headers.clear();
  curl.Timeouts = timeouts;
  curl.Limits.MaxBodySize = TileBodyLimit(fill.Connections);
  curl.Streams = fill.Connections;
  curl.HostConnections = fill.HostConnections;
  if (settings.TileUrl.empty()) curl.MaxRedirects = 0;
  return curl;
}

// The layer that reads the settings' local source; null for a web source. A
// template the settings' checks would refuse is a fault of the configuration.
std::unique_ptr<TTileSource> LocalSourceOf(const TSettings& settings, const TTileSourceInfo& info,
                                           uint64_t maxBodySize) {
  if (!info.IsLocal()) return nullptr;
  try {
    if (info.Addressing == TTileAddressing::MBTilesRow)
      return std::make_unique<TMBTilesSource>(ParseMBTilesUrl(settings.TileUrl), maxBodySize);
    return std::make_unique<TTileFolderSource>(TemplateOf(settings, {}), maxBodySize);
  } catch (const ETileUrlTemplateError& e) {
    throw ESettingsError(e.what());
  }
}

std::mutex& RunMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<TTileStack>& RunStackSlot() {
  static std::shared_ptr<TTileStack> stack;
  return stack;
}

}  // namespace

TFillSettings ResolveFillSettings(const TSettings& settings, const TFillRequest& request,
                                  const TEnvLookup& env) {
  TFillSettings fill;
  fill.Connections = settings.Connections.value_or(request.Fast ? kFastConnections : kDefaultConnections);
  // --fast asks a service on libcurl for as many tiles at once as HTTP/2
  // multiplexes well, on one connection; over HTTP/1.1 it still opens the
  // connections it always did, and the tiles beyond them wait for one.
  // Described once: an MBTiles file's description opens it.
  const bool local = TileSourceInfoOf(settings).IsLocal();
  const bool onCurl = !settings.TileUrl.empty() && !local;
  if (request.Fast && !settings.Connections && onCurl) {
    fill.Connections = kFastStreams;
    fill.HostConnections = kFastConnections;
  }
  fill.PauseMs = static_cast<unsigned>(settings.TilePauseMs.value_or(request.Fast ? 0 : kPauseAfterTileMs));
  fill.CacheMaxMB = settings.CacheMaxMB.value_or(fill.CacheMaxMB);
  fill.CacheDays = settings.CacheDays.value_or(fill.CacheDays);
  fill.Offline = request.Offline;
  if (fill.Connections > kMaxKeyFormConnections && (settings.TileUrl.empty() || local))
    throw ESettingsError("Connections above " + std::to_string(kMaxKeyFormConnections) +
                         " is only for a TileUrl service (its tiles share HTTP/2 connections); got " +
                         std::to_string(fill.Connections));
  fill.CacheFallback = settings.CacheFallback;
  // A local source is read as it is, offline or not: a cache would only copy
  // it. The pause is owed to a service; reading a file owes no one.
  if (local) {
    fill.PauseMs = 0;
    return fill;
  }
  const std::string cache = settings.Cache.value_or(request.Fast || request.Offline ? "on" : "off");
  if (cache == "off") {
    if (request.Offline) throw ESettingsError("--offline draws only cached tiles, but Cache is set off");
  } else if (cache == "on") {
    fill.CacheFolder = DefaultCacheFolder(env);
  } else {
    fill.CacheFolder = cache;
  }
  return fill;
}

// Named after the tile source alone: the proxy and its credentials never
// reach the file or its name.
std::string CacheSourceKeyOf(const TSettings& settings) {
  const TTileSourceInfo info = TileSourceInfoOf(settings);
  if (info.CacheKey.empty()) RequireTileServerHost(settings);
  return info.CacheKey;
}

TTileStack::TTileStack(const TSettings& settings, const TFillSettings& fill, const THttpTimeouts& timeouts)
    : info_(TileSourceInfoOf(settings)) {
  accept_ = info_.Media;
  pause_ms_ = fill.PauseMs;
  tile_server_host_ = settings.TileServerHost;
  local_ = LocalSourceOf(settings, info_, TileBodyLimit(fill.Connections));
  if (local_) {
    // The tiles are on this machine already: nothing to cache, no proxy.
    top_ = local_.get();
  } else {
    if (IsFixedExchange(settings)) {
      http_ = std::make_unique<THttpEndpoint>(EndpointSettings(settings, fill, timeouts));
    } else {
      http_ = MakeCurlEndpoint(CurlSettings(settings, fill, timeouts));
    }
    top_ = http_.get();
  }
  if (!local_ && !fill.CacheFolder.empty()) {
    const std::string source = CacheSourceKeyOf(settings);
    try {
      // Offline the cache is only read: not even the last-use times change.
      const TCacheAccess access = fill.Offline ? TCacheAccess::ReadOnly : TCacheAccess::ReadWrite;
      cache_ =
          std::make_unique<TTileCache>(fill.CacheFolder, source, static_cast<uint64_t>(fill.CacheMaxMB) << 20,
                                       std::chrono::system_clock::now, OpeningFor(access));
    } catch (const ECacheError& e) {
      // Online, a cache that cannot take a file costs only the storing.
      if (fill.Offline || !e.CannotWrite()) throw;
      cache_trouble_ = e.what();
    }
  }
  if (cache_) {
    cached_ = std::make_unique<TCachedSource>(*cache_, *top_, fill.Offline, std::chrono::system_clock::now,
                                              info_.Media == TMediaAccept::JpegOrPng,
                                              std::chrono::days(fill.CacheDays), info_.TileSize);
    cached_->DrawFromShallowerZooms(fill.Offline && fill.CacheFallback);
    cached_->HandUpPicturesOfAnySize(fill.Connections > 1);
    top_ = cached_.get();
  }
  if (fill.Connections > 1) {
    // Its workers decode too: the filling thread is left only the drawing.
    prefetch_ = std::make_unique<TPrefetcher>(*top_, fill.Connections, accept_);
    top_ = prefetch_.get();
  }
  // Over all the rest, so that neither the prefetcher nor the cache hears of
  // a tile the source does not have.
  if (!info_.CoversWorld()) {
    range_ = std::make_unique<TSourceRange>(*top_, info_);
    top_ = range_.get();
  }
}

void CheckLocalSource(const TSettings& settings) {
  const TTileSourceInfo info = TileSourceInfoOf(settings);
  if (!info.IsLocal()) return;
  try {
    if (info.Addressing == TTileAddressing::MBTilesRow)
      TMBTilesReader reader(ParseMBTilesUrl(settings.TileUrl));
    else
      CheckTileFolder(ParseTileUrlTemplate(settings.TileUrl, settings.TileSubdomains));
  } catch (const ETileUrlTemplateError& e) {
    throw ESettingsError(e.what());
  }
}

TTileStack::TTileStack(TTileSource& source, TMediaAccept accept, unsigned pauseMs)
    : top_(&source), accept_(accept), pause_ms_(pauseMs) {
  info_.Media = accept;
}

void TTileStack::SetInfo(const TTileSourceInfo& info) {
  info_ = info;
  accept_ = info.Media;
  if (!range_ && !info_.CoversWorld()) {
    range_ = std::make_unique<TSourceRange>(*top_, info_);
    top_ = range_.get();
  }
}

// The prefetcher goes first: its workers still use the layers below.
TTileStack::~TTileStack() { prefetch_.reset(); }

int TTileStack::MissingFromCache() const { return cached_ ? cached_->Missing() : 0; }

std::shared_ptr<const TCachedSource::TBelowCounts> TTileStack::BelowCacheCounts() const {
  return cached_ ? cached_->BelowCounts() : nullptr;
}

std::vector<std::string> TTileStack::FallbackLines() const {
  std::vector<std::string> lines;
  if (!cached_) return lines;
  for (const TCachedSource::TShallowerCount& c : cached_->DrawnFromShallower())
    lines.push_back(std::to_string(c.Tiles) + (c.Tiles == 1 ? " tile" : " tiles") + " drawn from zoom " +
                    std::to_string(c.FromZoom) + " of the cache (zoom " + std::to_string(c.AskedZoom) +
                    " not cached)");
  return lines;
}

std::string TTileStack::CacheTrouble() const {
  if (!cache_trouble_.empty()) return cache_trouble_;
  return cached_ ? cached_->StoreFailure() : std::string();
}

void ReturnLargeBuffersToTheSystem() {
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeHeapBytes);
}

void InstallRunStack(std::shared_ptr<TTileStack> stack) {
  std::lock_guard lock(RunMutex());
  RunStackSlot() = std::move(stack);
}

std::shared_ptr<TTileStack> RunStack() {
  std::lock_guard lock(RunMutex());
  if (!RunStackSlot()) throw ESettingsError("no tile source was set up for this run");
  return RunStackSlot();
}

void InstallRun(const TSettings& settings) {
  InstallSettings(settings);
  InstallRunStack(std::make_shared<TTileStack>(settings));
}

}  // namespace satview
