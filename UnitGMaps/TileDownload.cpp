/*
 * Entry points over the run's tile stack: both DownloadTile forms end in one fetch, and its body
 * is decoded only when an answer arrived.
 */
#include "UnitGMaps/TileDownload.h"

#include "fetch/TileDecoder.h"
#include "fetch/stack/TileStack.h"
#include "settings/Settings.h"
#include "tiles/TileAddress.h"

namespace satview {

std::string BuildTileUrl(int32_t Depth, int32_t X, int32_t Y) {
  const std::string host = RunStack()->TileServerHost();
  // Empty settings name no server, so this call is made for the error it raises.
  if (host.empty()) RequireTileServer(TSettings{});
  return TileKeyUrl(host, Depth, X, Y);
}

bool DownloadTile(TJPEGImage& Image, int32_t X, int32_t Y, int32_t Level) {
  return DownloadTile(Image, TTileId{Level, X, Y}, *RunStack());
}

bool DownloadTile(TJPEGImage& Image, const TTileId& Tile, TTileStack& Stack) {
  const TTileAnswer answer = Stack.Source().Fetch(TTileRequest{Tile, {}, {}});
  if (!answer.Arrived) return false;
  LoadTileBody(Image, answer.Body);
  return true;
}

}  // namespace satview
