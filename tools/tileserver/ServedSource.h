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

// A tile the source may have but could not read now; what() says why, and
// Status() is the HTTP status that tells the client so: 500 when the source
// failed to read it, 503 when the read took longer than its bound.
class ETileReadError : public std::runtime_error {
 public:
  ETileReadError(int status, const std::string& why) : std::runtime_error(why), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

// Where the server's tiles come from: pixels to encode or bytes to serve, for
// a tile of the pyramid. Unlike satview's fetch sources, which answer a
// request with a body and its reason over a network or a file, it has no
// request, header or pause. Fetch is called from the server's threads at
// once, so every source is safe to share between them.
class TServedSource {
 public:
  virtual ~TServedSource() = default;
  // The tile, or nothing when the source has no such tile. Raises
  // ETileReadError when it cannot tell.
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
