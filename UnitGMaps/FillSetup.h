#pragma once

#include <memory>
#include <string>

#include "UnitGMaps/Settings.h"
#include "UnitGMaps/TilePainter.h"

namespace satview {

class TCachedFetch;
class TParallelSource;
class TTileCache;

// How a fill fetches and paces its tiles, resolved from the settings.
struct TFillSettings {
  int Connections = 1;
  unsigned PauseMs = 20;
  std::string CacheFolder;  // empty: no cache
  int CacheMaxMB = 1024;
  bool Offline = false;     // only the cache answers
};

// What the run asked for beyond the settings: --fast and --offline.
struct TFillRequest {
  bool Fast = false;
  bool Offline = false;
};

// The settings given win; those not given take the default, or with Fast 8
// connections, no pause and the cache on. Cache "on" is $XDG_CACHE_HOME/satview,
// else $HOME/.cache/satview. Raises ESettingsError when the cache is needed
// and has no folder, or Offline is asked with the cache set off.
TFillSettings ResolveFillSettings(const TSettings& Settings, const TFillRequest& Request, const TEnvLookup& Env);

// The key the cache files a run's tiles under: the tile source alone, never
// the proxy or any credentials.
std::string CacheSourceKeyOf(const TSettings& Settings);

// The fill context for one fill, and the cache and workers behind it. With
// the default settings the context is empty, so the fill is exactly the
// sequential, uncached, paced one. Opening the cache raises ECacheError for a
// damaged or foreign file, which is left as it was. Destroying the session
// stops and joins its workers.
class TFillSession {
 public:
  TFillSession(const TFillSettings& Fill, const TSettings& Settings);
  ~TFillSession();
  TFillSession(const TFillSession&) = delete;
  TFillSession& operator=(const TFillSession&) = delete;

  // The context for the fill, with Observer as its observer; the reasons of
  // missing tiles go to OnFailure (possibly from the session's workers, one
  // call at a time).
  TFillContext Context(TFillObserver Observer = {}, TTileFailureObserver OnFailure = {}) const;

  // Offline: the tiles asked for that the cache did not hold.
  int MissingFromCache() const;

 private:
  struct TShared;
  std::shared_ptr<TShared> shared_;
  TFillContext context_;
  std::unique_ptr<TTileCache> cache_;
  std::unique_ptr<TCachedFetch> cached_;
  std::unique_ptr<TParallelSource> parallel_;
};

}  // namespace satview
