#include "UnitGMaps/FillSetup.h"

#include <utility>

#include "UnitGMaps/CachedSource.h"
#include "UnitGMaps/ParallelSource.h"
#include "UnitGMaps/TileFetch.h"
#include "cache/CacheSource.h"
#include "cache/TileCache.h"
#include "platform/Sleep.h"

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

TFillSession::TFillSession(const TFillSettings& fill, const TSettings& settings) {
  if (fill.PauseMs != kDefaultPauseMs) {
    const unsigned ms = fill.PauseMs;
    context_.Pause = [ms](unsigned) {
      if (ms > 0) Sleep(ms);
    };
  }
  TTileFetch fetch;
  if (!fill.CacheFolder.empty()) {
    // Named after the tile server alone: the proxy and its credentials never
    // reach the file or its name.
    cache_ = std::make_unique<TTileCache>(fill.CacheFolder, CacheSourceKeyForHost(RequireTileServerHost(settings)),
                                          static_cast<uint64_t>(fill.CacheMaxMB) << 20);
    TTileRevalidate network = [settings](const TTileId& tile, const TTileValidators&) {
      return FetchTileAnswer(tile, settings);
    };
    cached_ = std::make_unique<TCachedFetch>(*cache_, std::move(network), fill.Offline);
    fetch = cached_->AsFetch();
  }
  if (fill.Connections > 1) {
    parallel_ = std::make_unique<TParallelSource>(fetch ? fetch : HttpTileFetch(settings), fill.Connections);
    context_.Prepare = parallel_->PrepareHook();
    context_.Source = parallel_->SourceHook();
  } else if (fetch) {
    context_.Source = [fetch](TJPEGImage& image, const TTileId& tile) {
      const TTileAnswer answer = fetch(tile);
      if (!answer.Arrived) return false;
      LoadTileBody(image, answer.Body);
      return true;
    };
  }
}

int TFillSession::MissingFromCache() const { return cached_ ? cached_->Missing() : 0; }

TFillSession::~TFillSession() = default;

TFillContext TFillSession::Context(TFillObserver observer) const {
  TFillContext context = context_;
  context.Observer = std::move(observer);
  return context;
}
