#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tiles/TileId.h"
#include "tools/tileserver/RgbImage.h"

namespace tileserver {

enum class TTileFormat { Jpeg, Png };

// One tile as a source has it: either pixels still to be encoded, or encoded
// bytes kept as they were stored, so that they can be served unchanged when
// the client asks for their format.
struct TSourceTile {
  TRgbImage Pixels;  // used when Encoded is empty
  std::string Encoded;
  TTileFormat EncodedFormat = TTileFormat::Jpeg;
};

// Where the server's tiles come from. Fetch is called from the server's
// threads at once, so every source is safe to share between them.
class TTileSource {
 public:
  virtual ~TTileSource() = default;
  // The tile, or nothing when the source has no such tile.
  virtual std::optional<TSourceTile> Fetch(const satview::TTileId& tile) = 0;
};

// A source that cannot be used as given; what() names the file and says why.
class ESourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The format of encoded tile bytes by their signature; nothing for anything
// but JPEG and PNG.
std::optional<TTileFormat> SniffTileFormat(const std::string& bytes);

}  // namespace tileserver
