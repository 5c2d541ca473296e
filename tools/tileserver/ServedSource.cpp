/*
 * Maps the signature check of SniffTileBody onto the server's own format type, so that bytes it
 * does not recognise stay an empty result.
 */
#include "tools/tileserver/ServedSource.h"

#include "platform/TileImage.h"

namespace tileserver {

using namespace satview;

std::optional<TTileFormat> SniffTileFormat(const std::string& bytes) {
  const std::optional<TTileBodyFormat> format = SniffTileBody(bytes);
  if (!format) return std::nullopt;
  return *format == TTileBodyFormat::Png ? TTileFormat::Png : TTileFormat::Jpeg;
}

}  // namespace tileserver
