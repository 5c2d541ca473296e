#include "UnitGMaps/FillSetup.h"

#include <malloc.h>

#include <mutex>
#include <utility>
#include <memory>
#include <vector>

#include "UnitGMaps/CachedSource.h"
#include "UnitGMaps/ParallelSource.h"
#include "UnitGMaps/TileDownload.h"
#include "UnitGMaps/TileFetch.h"
#include "cache/CacheSource.h"
#include "cache/TileCache.h"
#include "platform/HttpConnectionPool.h"
#include "platform/Sleep.h"

namespace satview {

namespace {

constexpr int kFastConnections = 8;
constexpr unsigned kDefaultPauseMs = 20;

bool IsAbsolute(const std::optional<std::string>& dir) { return dir && !dir->empty() && dir->front() == '/'; }

std::string DefaultCacheFolder(const TEnvLookup& env) {
  // A relative XDG_CACHE_HOME is to be ignored, as if it were not set.
  if (std::optional<std::string> xdg = env("XDG_CACHE_HOME"); IsAbsolute(xdg)) return *xdg + "/satview";
  if (std::optional<std::string> home = env("HOME"); IsAbsolute(home)) return *home + "/.cache/satview";
  throw ESettingsError(
      "Cache=on needs XDG_CACHE_HOME or HOME set to an absolute folder; or set Cache to a folder");
}

}  // namespace

TFillSettings ResolveFillSettings(const TSettings& settings, const TFillRequest& request, const TEnvLookup& env) {
  TFillSettings fill;
  fill.Connections = settings.Connections.value_or(request.Fast ? kFastConnections : 1);
  fill.PauseMs = static_cast<unsigned>(settings.TilePauseMs.value_or(request.Fast ? 0 : kDefaultPauseMs));
  fill.CacheMaxMB = settings.CacheMaxMB.value_or(fill.CacheMaxMB);
  fill.CacheDays = settings.CacheDays.value_or(fill.CacheDays);
  fill.Offline = request.Offline;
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
  return settings.TileUrl.empty() ? CacheSourceKeyForHost(RequireTileServerHost(settings))
                                  : CacheSourceKey(settings.TileUrl);
}

// What the session's fetches share with the fill, whichever thread they run
// on: the fill's memory of silent peers, the kept connections (when any may
// be kept), and who hears of missing tiles.
struct TFillSession::TShared {
  THttpPeerHealth Peers;
  std::unique_ptr<THttpConnectionPool> Pool;
  std::mutex Mutex;
  TTileFailureObserver OnFailure;
};

TFillSession::TFillSession(const TFillSettings& fill, const TSettings& settings)
    : shared_(std::make_shared<TShared>()) {
  if (fill.PauseMs != kDefaultPauseMs) {
    const unsigned ms = fill.PauseMs;
    context_.Pause = [ms](unsigned) {
      if (ms > 0) Sleep(ms);
    };
  }
  TDownloadOptions options;
  options.PeerHealth = &shared_->Peers;
  options.MaxBodySize = TileBodyLimit(fill.Connections);
  // Connections are kept only where the user chose the exchange: a template's
  // service, or several connections at once. The specified settings alone
  // keep one connection per tile.
  if (!settings.TileUrl.empty() || fill.Connections > 1) {
    shared_->Pool = std::make_unique<THttpConnectionPool>();
    options.Pool = shared_->Pool.get();
  }
  options.OnFailure = [shared = shared_](const TTileId& tile, const TTileFailure& failure) {
    std::lock_guard lock(shared->Mutex);
    if (shared->OnFailure) shared->OnFailure(tile, failure);
  };
  // Keeps the shared part alive for as long as any fetch may run.
  TTileFetch fetch = [settings, options, shared = shared_](const TTileId& tile) {
    return FetchTile(tile, settings, options);
  };
  if (!fill.CacheFolder.empty()) {
    // Named after the tile source alone: the proxy and its credentials never
    // reach the file or its name.
    const std::string source = CacheSourceKeyOf(settings);
    try {
      cache_ = std::make_unique<TTileCache>(fill.CacheFolder, source, static_cast<uint64_t>(fill.CacheMaxMB) << 20);
    } catch (const ECacheError& e) {
      // Online, a cache that cannot take a file costs only the storing.
      if (fill.Offline || !e.CannotWrite()) throw;
      cache_trouble_ = e.what();
    }
  }
  if (cache_) {
    TTileRevalidate network = [settings, options, shared = shared_](const TTileId& tile,
                                                                    const TTileValidators& known) {
      std::vector<std::pair<std::string, std::string>> headers;
      if (!known.ETag.empty()) headers.emplace_back("If-None-Match", known.ETag);
      if (!known.LastModified.empty()) headers.emplace_back("If-Modified-Since", known.LastModified);
      return FetchTile(tile, settings, options, headers);
    };
    cached_ = std::make_unique<TCachedFetch>(*cache_, std::move(network), fill.Offline,
                                             std::chrono::system_clock::now, !settings.TileUrl.empty(),
                                             std::chrono::days(fill.CacheDays));
    fetch = cached_->AsFetch();
  }
  const bool mayBePng = !settings.TileUrl.empty();
  if (fill.Connections > 1) {
    parallel_ = std::make_unique<TParallelSource>(fetch, fill.Connections);
    context_.Prepare = parallel_->PrepareHook();
    if (mayBePng) {
      context_.ImageSource = parallel_->ImageSourceHook();
    } else {
      context_.Source = parallel_->SourceHook();
    }
  } else if (cached_) {
    if (mayBePng) {
      context_.ImageSource = [fetch](TTileImage& image, const TTileId& tile) {
        const TTileAnswer answer = fetch(tile);
        if (answer.Arrived) LoadTileBody(image, answer.Body);
        return answer.Arrived;
      };
    } else {
      context_.Source = [fetch](TJPEGImage& image, const TTileId& tile) {
        const TTileAnswer answer = fetch(tile);
        if (answer.Arrived) LoadTileBody(image, answer.Body);
        return answer.Arrived;
      };
    }
  }
}

int TFillSession::MissingFromCache() const { return cached_ ? cached_->Missing() : 0; }

std::string TFillSession::CacheTrouble() const {
  if (!cache_trouble_.empty()) return cache_trouble_;
  return cached_ ? cached_->StoreFailure() : std::string();
}

TFillSession::~TFillSession() = default;

void ReturnLargeBuffersToTheSystem() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

TFillContext TFillSession::Context(TFillObserver observer, TTileFailureObserver onFailure) const {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->OnFailure = onFailure;
  }
  TFillContext context = context_;
  context.Observer = std::move(observer);
  context.TileFailure = std::move(onFailure);
  return context;
}

}  // namespace satview
