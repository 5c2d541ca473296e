/*
 * Works out the address a tile is fetched from and fetches single tiles as JPEG images.
 * TileUrlForm chooses the kind of address once from the settings and returns a function to be
 * called per tile. BuildTileUrl and the DownloadTile without a stack go through RunStack instead,
 * so a stack must be installed before either is called.
 */
#include "UnitGMaps/TileDownload.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "UnitGMaps/Settings.h"
#include "UnitGMaps/TileStack.h"
#include "fetch/TileDecoder.h"
#include "tiles/TileAddress.h"
#include "tiles/TileUrlTemplate.h"

namespace satview {

uint64_t TileBodyLimit(int connections) {
  // Counts below 1 are taken as 1, which avoids a division by zero and a negative count wrapping
  // in the cast. With 32 connections each gets 128 MiB / 32 = 4 MiB.
  return std::min(kTileMaxBodySize, kFillBodyBudget / static_cast<uint64_t>(std::max(connections, 1)));
}

std::string BuildTileUrl(int32_t Depth, int32_t X, int32_t Y) {
  const std::string host = RunStack()->TileServerHost();
  if (host.empty()) RequireTileServer(TSettings{});
  return TileKeyUrl(host, Depth, X, Y);
}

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
      return file + " (zoom " + std::to_string(tile.Depth()) + ", column " + std::to_string(tile.X) + ", row " +
             std::to_string((int64_t{1} << tile.Depth()) - 1 - tile.Y) + ")";
    };
  }
  try {
    // Copies of the returned function share this one parsed template, which is const and so stays
    // the same for each of them.
    auto parsed = std::make_shared<const TTileUrlTemplate>(
        ParseTileUrlTemplate(settings.TileUrl, settings.TileSubdomains));
    return [parsed](const TTileId& tile) { return parsed->Expand(tile); };
  } catch (const std::exception&) {
    // Raised again for every tile, as a fault of the configuration.
    return [url = settings.TileUrl, subdomains = settings.TileSubdomains](const TTileId& tile) {
      return ParseTileUrlTemplate(url, subdomains).Expand(tile);
    };
  }
}

bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level) {
  return DownloadTile(Image, TTileId{Level, X, Y}, *RunStack());
}

bool DownloadTile(TJPEGImage& Image, const TTileId& Tile, TTileStack& Stack) {
  const TTileAnswer answer = Stack.Source().Fetch(TTileRequest{Tile, {}, {}});
  if (!answer.Arrived) return false;
  // A body that cannot be loaded raises through here, so false is kept for tiles that did not
  // arrive.
  LoadTileBody(Image, answer.Body);
  return true;
}

}  // namespace satview
