#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/CachedSource.h"
#include "fetch/CurlEndpoint.h"
#include "fetch/TileSource.h"
#include "fetch/TileSourceInfo.h"
#include "local/MBTilesReader.h"
#include "platform/HttpClient.h"
#include "settings/Settings.h"

namespace satview {

class TPrefetcher;
class TTileCache;

// The pause after each tile that arrived, unless the settings say otherwise.
inline constexpr unsigned kPauseAfterTileMs = kDefaultTilePauseMs;

// How a fill fetches and paces its tiles, resolved from the settings.
struct TFillSettings {
  int Connections = kDefaultConnections;  // tiles asked at once
  // Connections to one host over HTTP/1.1 at most, for a service reached
  // through libcurl; 0: as many as Connections (16 at most). Over HTTP/2 the
  // tiles asked at once share one connection.
  int HostConnections = 0;
  unsigned PauseMs = kPauseAfterTileMs;
  std::string CacheFolder;  // empty: no cache
  int CacheMaxMB = kDefaultCacheMaxMB;
  int CacheDays = kDefaultCacheDays;  // life of a cached tile whose answer stated none
  bool Offline = false;               // only the cache answers
  // Offline, a tile the cache lacks comes from a shallower cached zoom.
  bool CacheFallback = false;
};

// What the run asked for beyond the settings: --fast and --offline.
struct TFillRequest {
  bool Fast = false;
  bool Offline = false;
};

// The settings given win; those not given take the default, or with Fast 8
// connections, no pause and the cache on. A local source (a file:// or
// mbtiles:// TileUrl) has no cache, Offline or not, and no pause. Cache "on" is $XDG_CACHE_HOME/satview,
// else $HOME/.cache/satview. Raises ESettingsError when the cache is needed
// and has no folder, or Offline is asked with the cache set off.
TFillSettings ResolveFillSettings(const TSettings& Settings, const TFillRequest& Request,
                                  const TEnvLookup& Env);

// The description of the settings' tile source. Raises nothing: a source the
// settings cannot reach (no host, a bad template) is described as far as it
// goes, and its faults are raised where its tiles are asked for.
TTileSourceInfo TileSourceInfoOf(const TSettings& Settings);

// The URL DownloadTile asks for, as a function of the tile: Settings.TileUrl
// expanded when it is set (the template parsed once), else BuildTileUrl's
// form with Settings.TileServerHost. For a local source, the tile file's path,
// or the MBTiles file's path with the tile's zoom, column and row (from the
// south). A missing host or a bad template is raised (ESettingsError, ...)
// for every tile, as a fault of the configuration. Never holds credentials:
// neither setting may.
std::function<std::string(const TTileId&)> TileUrlForm(const TSettings& Settings);

struct THttpEndpointSettings;

// Sets the way to the key form's server that the settings give (the proxy
// and its credentials, the user agent) on our own endpoint's settings.
void SetHttpPath(const TSettings& Settings, THttpEndpointSettings& Http);
// The same for libcurl's endpoint, which carries every exchange but the key
// form's (a template's tiles, a service's documents): the proxy of any kind
// and its login, the User-Agent, HttpHeaders, TlsCaFile, redirects followed.
void SetCurlPath(const TSettings& Settings, TCurlEndpointSettings& Curl);

// Opens the settings' MBTiles file, if they name one, and closes it again:
// raises ELocalSourceError naming the file when it is missing, not SQLite or
// has no "tiles" table or view, so that a run can refuse it before it starts.
// Likewise for a file:// template whose folder is missing or empty.
void CheckLocalSource(const TSettings& Settings);

// The key the cache files a run's tiles under: the tile source alone, never
// the proxy or any credentials.
std::string CacheSourceKeyOf(const TSettings& Settings);

// Where a fill's tiles come from and how it paces them: the layers of the
// fetch stack, built once per run or per window from the settings and used by
// every fill after. With the default fill settings it is the HTTP endpoint
// alone (a fresh connection per tile, the 20 ms pause); a cache and a
// prefetcher are stacked on it when the settings ask for them. The key form
// keeps the house's own client; a URL template's service is reached through
// libcurl (HTTP/2 where offered, redirects followed). A file:// or
// mbtiles:// TileUrl puts the local source in the endpoint's place, with no
// cache (and no proxy) over it; an MBTiles file that cannot be used raises
// ELocalSourceError. Opening the
// cache raises ECacheError for a damaged or foreign file, which is left as it
// was; a cache that cannot be written (a full disk, a read-only place) only
// stops the storing, online, and CacheTrouble says why. Each connection's
// body limit is TileBodyLimit of the connections. Destroying the stack stops and joins the prefetcher's
// workers.
class TTileStack {
 public:
  explicit TTileStack(const TSettings& Settings, const TFillSettings& Fill = {},
                      const THttpTimeouts& Timeouts = {});
  // Over a source the caller owns and keeps alive (tests, benchmarks, another
  // kind of source).
  explicit TTileStack(TTileSource& Source, TMediaAccept Accept = TMediaAccept::JpegOnly,
                      unsigned PauseMs = kPauseAfterTileMs);
  ~TTileStack();
  TTileStack(const TTileStack&) = delete;
  TTileStack& operator=(const TTileStack&) = delete;

  // The top layer, which fills ask.
  TTileSource& Source() const { return *top_; }
  // The bodies the stack's service may send: PNG only from a URL template.
  TMediaAccept Accept() const { return accept_; }
  unsigned PauseMs() const { return pause_ms_; }
  // Whether a cache layer keeps what the service sends.
  bool Caches() const { return cached_ != nullptr; }
  // Whether the tiles are read on this machine (a folder or an MBTiles file).
  bool Local() const { return local_ != nullptr; }
  // Offline: the tiles asked for that the cache did not hold.
  int MissingFromCache() const;
  // What the cache layer asked of the service (TCachedSource::BelowCounts);
  // null without a cache.
  std::shared_ptr<const TCachedSource::TBelowCounts> BelowCacheCounts() const;
  // Offline with CacheFallback: "12 tiles drawn from zoom 8 of the cache
  // (zoom 12 not cached)", one line for each pair of zooms.
  std::vector<std::string> FallbackLines() const;
  // Why tiles were not stored in the cache (it could not be opened or
  // written); empty when they were, or when there is no cache.
  std::string CacheTrouble() const;
  // The settings' TileServerHost (empty for a stack over a given source).
  const std::string& TileServerHost() const { return tile_server_host_; }
  // What the stack's tiles are: for a stack over a given source, the key
  // form's 256-pixel tiles with the given media unless SetInfo says more.
  const TTileSourceInfo& Info() const { return info_; }
  // Describes a stack over a given source, once, before its first fill; a
  // declared range puts the range layer on top, as for a stack of settings.
  void SetInfo(const TTileSourceInfo& Info);

 private:
  std::unique_ptr<TTileSource> local_;
  std::unique_ptr<TTileSource> http_;  // our own client or libcurl's
  std::unique_ptr<TTileCache> cache_;
  std::unique_ptr<TCachedSource> cached_;
  std::unique_ptr<TPrefetcher> prefetch_;
  std::unique_ptr<TSourceRange> range_;
  TTileSource* top_ = nullptr;
  TMediaAccept accept_ = TMediaAccept::JpegOnly;
  unsigned pause_ms_ = kPauseAfterTileMs;
  std::string tile_server_host_;
  TTileSourceInfo info_;
  std::string cache_trouble_;  // why the cache could not be opened
};

// Makes every buffer of a megabyte or more its own mapping, given back to the
// system when freed. glibc otherwise raises that threshold after the first
// large free, and tile bodies freed on the fill's worker threads then stay in
// per-thread heaps: a parallel fill against peers sending bodies up to the
// limit would keep growing (about twice the memory, measured by
// bench/memory). Smaller free memory stays with its heap, up to a few
// megabytes, for the next tile's pictures. Called once at the program's start.
void ReturnLargeBuffersToTheSystem();

// The run's stack, which the specified entry points without a stack of their
// own (DownloadTile, PaintTiles, ShowGeoRect) use. The program installs it
// once at its start, built from the run's settings.
void InstallRunStack(std::shared_ptr<TTileStack> Stack);
// Raises ESettingsError when none was installed.
std::shared_ptr<TTileStack> RunStack();

// Installs Settings as the run's settings and a default stack built from them
// as the run's stack.
void InstallRun(const TSettings& Settings);

}  // namespace satview
