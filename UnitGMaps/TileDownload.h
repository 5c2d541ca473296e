#pragma once

#include <cstdint>
#include <string>

#include "UnitGMaps/TileSource.h"
#include "platform/HttpClient.h"

namespace satview {

class TJPEGImage;
class TTileImage;
struct TSettings;

// "http://" + TileServerHost + "/kh?n=404&v=9&t=" + key. Reads the settings
// (raises ESettingsError when TileServerHost is not set).
std::string BuildTileUrl(int32_t Depth, int32_t X, int32_t Y);

// The URL DownloadTile asks for: Settings.TileUrl expanded for Tile when it is
// set, else BuildTileUrl's form with Settings.TileServerHost (ESettingsError
// when that is not set either). Never holds credentials: neither setting may.
std::string TileUrlFor(const TSettings& Settings, const TTileId& Tile);

// Fetches tile (X, Y) at Level through the configured proxy and loads it into
// Image. True when the server answered 200 and the body was loaded; false when
// no tile is available (Image is then unchanged).
bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level);

// The same with the settings and time limits given, not read from the run's.
bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level, const TSettings& Settings,
                  const THttpTimeouts& Timeouts = {});

// The largest tile body taken. A tile is 256 x 256 (a few tens of kB); the
// largest a template's service may send is 2048 x 2048, which as a JPEG of any
// quality stays well below this, and as a PNG of a photograph comes close.
// Anything larger is a missing tile ("answer too large"), so that a peer
// sending without end costs bounded memory.
inline constexpr uint64_t kTileMaxBodySize = 16ull << 20;

// The bodies all connections of one fill may hold while they arrive: each
// connection's limit is this shared out, never more than kTileMaxBodySize
// (16 MiB up to 8 connections, 8 MiB with 16).
inline constexpr uint64_t kFillBodyBudget = 128ull << 20;

// The body limit of each of connections requests at once.
uint64_t TileBodyLimit(int connections);

// How one request is made besides the settings, and who hears of a failure.
struct TDownloadOptions {
  THttpTimeouts Timeouts;
  uint64_t MaxBodySize = kTileMaxBodySize;
  // Told the reason when the tile is missing (DownloadTile returns false).
  TTileFailureObserver OnFailure;
  // The fill's memory of peers that sent nothing within a time limit, shared
  // by every request of one fill and owned by it; null: nothing is remembered.
  THttpPeerHealth* PeerHealth = nullptr;
  // Kept connections and the TLS set-up shared by the requests of one run;
  // null: a connection of its own for every request.
  THttpConnectionPool* Pool = nullptr;
};

// DownloadTile with the reason of a missing tile told to Options.OnFailure.
// Into a TJPEGImage every body is loaded as JPEG (a PNG body is EJPEG 53);
// a TTileImage also takes PNG, which only a URL template's service sends.
bool DownloadTile(TJPEGImage& Image, const TTileId& Tile, const TSettings& Settings,
                  const TDownloadOptions& Options);
bool DownloadTile(TTileImage& Image, const TTileId& Tile, const TSettings& Settings,
                  const TDownloadOptions& Options);

// DownloadTile as a tile source: the first reads the run's settings at every
// request, as DownloadTile does; the others keep their own copy of the settings.
TTileSource DownloadTileSource();
TTileSource DownloadTileSource(const TSettings& Settings, const THttpTimeouts& Timeouts = {});
TTileImageSource DownloadTileImageSource(const TSettings& Settings, const TDownloadOptions& Options = {});

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::BuildTileUrl;
using satview::DownloadTile;
