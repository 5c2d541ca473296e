/*
 * Tells JPEG from PNG by the leading bytes alone, so a tile damaged after its signature still gets
 * a format.
 */
#include "tools/tileserver/TileSource.h"

namespace tileserver {

using namespace satview;

std::optional<TTileFormat> SniffTileFormat(const std::string& bytes) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xff\xd8\xff") == 0) return TTileFormat::Jpeg;
  if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return TTileFormat::Png;
  return std::nullopt;
}

}  // namespace tileserver
