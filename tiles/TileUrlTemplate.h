#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Errors.h"
#include "tiles/TileId.h"

namespace satview {

// A TileUrl that cannot be used; what() names the bad part and never repeats
// a user name or password written into the URL.
class ETileUrlTemplateError : public Exception {
 public:
  using Exception::Exception;
};

// Where the tiles of a TileUrl come from, told by its scheme (any case):
// file:// a folder of tile files, mbtiles:// an MBTiles file, anything else a
// web template (whose parse says what is wrong with it).
enum class TTileUrlScheme { Web, File, MBTiles };
TTileUrlScheme TileUrlSchemeOf(std::string_view text);

// A checked tile URL template such as "https://{s}.example.org/{z}/{x}/{y}.png",
// or "file:///srv/tiles/{z}/{x}/{y}.png" for tile files on this machine.
// Tokens: {z} the zoom (the depth, 20 - Level), {x} and {y} the column and the
// row from the north, {-y} the row from the south (2^z - 1 - y), {q} the key
// TileKey writes ("t" then q/r/s/t), {quadkey} the same walk as digits 0-3
// without the leading "t", {s} one of the subdomains, chosen by (x + y) mod count.
class TTileUrlTemplate {
 public:
  // The URL of one tile; for a file template, the tile file's path
  // (percent escapes decoded). Raises Exception for a depth outside 0..20;
  // indices outside the level are written as they are (the server answers
  // "no tile", the file is not there).
  std::string Expand(const TTileId& tile) const;
  // What Expand gives with every token written back as it was ({z}, ...):
  // for a file template the path pattern, told in messages about its files.
  std::string Pattern() const;

  bool Https() const { return https_; }
  // A file:// template: Expand gives paths, there is no host or port.
  bool File() const { return file_; }
  // The port written in the template, or 443 / 80 by the scheme.
  int Port() const { return port_; }
  // Whether every tile gets a URL of its own: the template holds {z}, {x}
  // and {y} or {-y}, or {q} or {quadkey}.
  bool AddressesTiles() const;

  // What {z} adds to the tile's zoom, for a service whose levels are
  // numbered otherwise (a TMS whose level 0 is the tiles of zoom 1: -1).
  // Only {z} moves: the tile's column and rows stay the tile's own.
  void SetZoomOffset(int32_t Offset) { zoom_offset_ = Offset; }

 private:
  friend TTileUrlTemplate ParseTileUrlTemplate(std::string_view text, std::vector<std::string> subdomains);

  enum class TPart { Literal, Zoom, X, Y, YFromSouth, Key, QuadKey, Subdomain };
  struct TSegment {
    TPart Part = TPart::Literal;
    std::string Text;  // for a literal
  };

  std::vector<TSegment> segments_;
  std::vector<std::string> subdomains_;
  bool https_ = false;
  bool file_ = false;
  int port_ = 80;
  int32_t zoom_offset_ = 0;
};

// Checks text once and returns the template; raises ETileUrlTemplateError when
// the scheme is not http, https or file (any case), the URL holds a blank, a
// control character, a non-ASCII byte, a fragment or user-info, a brace that
// is not one of the tokens, a bad host or port, or {s} without subdomains or
// with a bad one. A file template must be file:///ABSOLUTE/PATH: no host, no
// query, no {s}; its percent escapes are decoded, and one that is not two hex
// digits, or stands for '/', NUL or a control character, is refused. A template
// that names no tile (see AddressesTiles) is well formed; the caller that
// fetches with it decides whether to refuse it.
TTileUrlTemplate ParseTileUrlTemplate(std::string_view text, std::vector<std::string> subdomains);

// The path of the file named by mbtiles:///ABSOLUTE/PATH, percent escapes
// decoded as in a file template; raises ETileUrlTemplateError for another
// scheme, a host part, a token, a query or fragment, or what a file template
// refuses.
std::string ParseMBTilesUrl(std::string_view text);

}  // namespace satview
