#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/TileId.h"
#include "base/Errors.h"

namespace satview {

// A TileUrl that cannot be used; what() names the bad part and never repeats
// a user name or password written into the URL.
class ETileUrlTemplateError : public Exception {
 public:
  using Exception::Exception;
};

// A checked tile URL template such as "https://{s}.example.org/{z}/{x}/{y}.png".
// Tokens: {z} the zoom (the depth, 20 - Level), {x} and {y} the column and the
// row from the north, {-y} the row from the south (2^z - 1 - y), {q} the key
// TileKey writes ("t" then q/r/s/t), {quadkey} the same walk as digits 0-3
// without the leading "t", {s} one of the subdomains, chosen by (x + y) mod count.
class TTileUrlTemplate {
 public:
  // The URL of one tile. Raises Exception for a depth outside 0..20; indices
  // outside the level are written as they are (the server answers "no tile").
  std::string Expand(const TTileId& tile) const;

  bool Https() const { return https_; }
  // The port written in the template, or 443 / 80 by the scheme.
  int Port() const { return port_; }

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
  int port_ = 80;
};

// Checks text once and returns the template; raises ETileUrlTemplateError when
// the scheme is not http or https (any case), the URL holds a blank, a control
// character, a non-ASCII byte, a fragment or user-info, a brace that is not one
// of the tokens, a bad host or port, or {s} without subdomains or with a bad one.
TTileUrlTemplate ParseTileUrlTemplate(std::string_view text, std::vector<std::string> subdomains);

}  // namespace satview
