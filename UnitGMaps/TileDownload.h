#pragma once

#include <cstdint>
#include <string>

#include "UnitGMaps/TileSource.h"
#include "platform/HttpClient.h"

class TJPEGImage;
struct TSettings;

// "http://" + TileServerHost + "/kh?n=404&v=9&t=" + key. Reads the settings
// (raises ESettingsError when TileServerHost is not set).
std::string BuildTileUrl(int32_t Depth, int32_t X, int32_t Y);

// Fetches tile (X, Y) at Level through the configured proxy and loads it into
// Image. True when the server answered 200 and the body was loaded; false when
// no tile is available (Image is then unchanged).
bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level);

// The same with the settings and time limits given, not read from the run's.
bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level, const TSettings& Settings,
                  const THttpTimeouts& Timeouts = {});

// DownloadTile as a tile source: the first reads the run's settings at every
// request, as DownloadTile does; the second keeps its own copy of the settings.
TTileSource DownloadTileSource();
TTileSource DownloadTileSource(const TSettings& Settings, const THttpTimeouts& Timeouts = {});
