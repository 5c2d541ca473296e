#include "tiles/TileUrlTemplate.h"

#include <optional>

#include "base/HostPort.h"
#include "base/Text.h"
#include "tiles/TileAddress.h"

namespace satview {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw ETileUrlTemplateError(message); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A literal host name with every {token} removed; the tokens themselves have
// been checked already and only ever expand to letters, digits or a subdomain.
bool IsHostTemplate(std::string_view host) {
  bool inToken = false;
  for (char c : host) {
    if (c == '{')
      inToken = true;
    else if (c == '}')
      inToken = false;
    else if (!inToken && !IsHostNameChar(c))
      return false;
  }
  return true;
}

void CheckSubdomain(const std::string& subdomain) {
  if (subdomain.empty()) Fail("TileSubdomains has an empty entry");
  for (char c : subdomain)
    if (!IsHostNameChar(c))
      Fail("TileSubdomains has an entry that is not part of a host name: " + QuoteForMessage(subdomain));
}

// 2^depth - 1 - y, the row counted from the south, in 64 bits so that no row
// of any level, nor an index outside it, can overflow.
int64_t RowFromSouth(int32_t depth, int32_t y) { return (int64_t{1} << depth) - 1 - y; }

// The quadtree walk written as the usual quadkey digits: the bits of x and y
// give 0..3 as x + 2y, which is q, r, t, s in TileKey's letters.
std::string QuadKeyDigits(const TTileId& tile) {
  const std::string key = TileKey(tile);
  std::string digits;
  digits.reserve(key.size() - 1);
  for (size_t i = 1; i < key.size(); ++i) {
    switch (key[i]) {
      case 'q':
        digits += '0';
        break;
      case 'r':
        digits += '1';
        break;
      case 't':
        digits += '2';
        break;
      case 's':
        digits += '3';
        break;
    }
  }
  return digits;
}

std::string_view SchemeOf(std::string_view text) {
  const size_t separator = text.find("://");
  return separator == std::string_view::npos ? std::string_view() : text.substr(0, separator);
}

// Checks every byte of text (rest is what follows "scheme://") and returns
// the authority, the part before the path.
std::string_view CheckCharacters(std::string_view text, std::string_view rest) {
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

  // Checked before anything that would quote the template: the part before
  // '@' may be a password.
  if (authority.find('@') != std::string_view::npos)
    Fail(
        "TileUrl must not hold a user name or password (a part before '@' in the host); "
        "the proxy's credentials are settings of their own");

  for (unsigned char c : text) {
    if (c == ' ') Fail("TileUrl must not contain a blank");
    if (IsControlChar(c)) Fail("TileUrl must not contain a control character: " + QuoteForMessage(text));
    if (c >= 0x80) Fail("TileUrl must be plain ASCII (percent-encode other characters)");
  }
  if (rest.find('#') != std::string_view::npos) Fail("TileUrl must not contain a fragment ('#')");
  return authority;
}

// A path on this machine: absolute, so that it does not follow the working
// folder, and named without a host, which a local file cannot have. '?' would
// be a query, which files have not either: a file name holding one writes %3F.
void CheckLocalPath(std::string_view rest, std::string_view authority, std::string_view scheme) {
  const std::string form = "TileUrl " + std::string(scheme) + "://";
  if (!authority.empty() || rest.empty() || rest.front() != '/')
    Fail(form + " takes an absolute path and no host: " + std::string(scheme) +
         ":///ABSOLUTE/PATH (three slashes)");
  if (rest.find('?') != std::string_view::npos)
    Fail(form + " must not contain a query ('?'); write a '?' of a file name as %3F");
}

// Percent escapes decoded, as in file URLs. A '/' written as %2F would
// silently change the folders, and a NUL or control character has no place
// in a path, so those are refused with any malformed escape.
std::string DecodePath(std::string_view text) {
  std::string path;
  path.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      path += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) Fail("TileUrl has a '%' that is not followed by two hexadecimal digits");
    const auto c = static_cast<unsigned char>(high * 16 + low);
    if (c == '/' || IsControlChar(c))
      Fail("TileUrl must not encode '/', NUL or a control character in a path (%2F, %00 to %1F, %7F)");
    path += static_cast<char>(c);
    i += 2;
  }
  return path;
}

}  // namespace

std::string ParseMBTilesUrl(std::string_view text) {
  if (!EqualsIgnoringCase(SchemeOf(text), "mbtiles")) Fail("TileUrl must start with mbtiles://");
  const std::string_view rest = text.substr(SchemeOf(text).size() + 3);
  CheckLocalPath(rest, CheckCharacters(text, rest), "mbtiles");
  if (rest.find_first_of("{}") != std::string_view::npos)
    Fail("TileUrl mbtiles:// names one file, which holds every tile: no {tokens}");
  return DecodePath(rest);
}

bool TTileUrlTemplate::AddressesTiles() const {
  bool zoom = false, x = false, y = false;
  for (const TSegment& segment : segments_) {
    switch (segment.Part) {
      case TPart::Key:
      case TPart::QuadKey:
        return true;
      case TPart::Zoom:
        zoom = true;
        break;
      case TPart::X:
        x = true;
        break;
      case TPart::Y:
      case TPart::YFromSouth:
        y = true;
        break;
      case TPart::Literal:
      case TPart::Subdomain:
        break;
    }
  }
  return zoom && x && y;
}

TTileUrlScheme TileUrlSchemeOf(std::string_view text) {
  const std::string_view scheme = SchemeOf(text);
  if (EqualsIgnoringCase(scheme, "file")) return TTileUrlScheme::File;
  if (EqualsIgnoringCase(scheme, "mbtiles")) return TTileUrlScheme::MBTiles;
  return TTileUrlScheme::Web;
}

TTileUrlTemplate ParseTileUrlTemplate(std::string_view text, std::vector<std::string> subdomains) {
  TTileUrlTemplate result;

  const std::string_view scheme = SchemeOf(text);
  if (EqualsIgnoringCase(scheme, "https")) {
    result.https_ = true;
    result.port_ = 443;
  } else if (EqualsIgnoringCase(scheme, "file")) {
    result.file_ = true;
  } else if (!EqualsIgnoringCase(scheme, "http")) {
    Fail(EqualsIgnoringCase(scheme, "mbtiles")
             ? "TileUrl mbtiles:// names a file, not a template"
             : "TileUrl must start with http://, https://, file:// or mbtiles://");
  }
  const std::string_view rest = text.substr(scheme.size() + 3);
  const std::string_view authority = CheckCharacters(text, rest);
  if (result.file_) CheckLocalPath(rest, authority, "file");

  static constexpr struct {
    std::string_view Name;
    TTileUrlTemplate::TPart Part;
  } kTokens[] = {
      {"z", TTileUrlTemplate::TPart::Zoom},      {"x", TTileUrlTemplate::TPart::X},
      {"y", TTileUrlTemplate::TPart::Y},         {"-y", TTileUrlTemplate::TPart::YFromSouth},
      {"q", TTileUrlTemplate::TPart::Key},       {"quadkey", TTileUrlTemplate::TPart::QuadKey},
      {"s", TTileUrlTemplate::TPart::Subdomain},
  };

  bool usesSubdomain = false;
  std::string literal = result.file_ ? "" : result.https_ ? "https://" : "http://";
  // A file template's literal parts are decoded as each ends, so that an
  // escape never meets a token.
  const auto flush = [&] {
    if (literal.empty()) return;
    result.segments_.push_back(
        {TTileUrlTemplate::TPart::Literal, result.file_ ? DecodePath(literal) : literal});
    literal.clear();
  };
  for (size_t i = 0; i < rest.size();) {
    const char c = rest[i];
    if (c == '}') Fail("TileUrl has a '}' without an opening '{'");
    if (c != '{') {
      literal += c;
      ++i;
      continue;
    }
    const size_t close = rest.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || rest[close] == '{')
      Fail("TileUrl has a '{' without a closing '}'");
    const std::string_view name = rest.substr(i + 1, close - i - 1);
    std::optional<TTileUrlTemplate::TPart> part;
    for (const auto& token : kTokens)
      if (token.Name == name) part = token.Part;
    if (!part) Fail("TileUrl has an unknown token {" + std::string(name) + "}");
    if (result.file_ && *part == TTileUrlTemplate::TPart::Subdomain)
      Fail("TileUrl file:// has no servers for {s} to pick from");
    flush();
    result.segments_.push_back({*part, {}});
    usesSubdomain = usesSubdomain || *part == TTileUrlTemplate::TPart::Subdomain;
    i = close + 1;
  }
  flush();
  if (result.file_) return result;

  std::string_view host = authority;
  std::optional<std::string_view> portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || !IsIpv6Address(authority.substr(1, close - 1)))
      Fail("TileUrl has a bad IPv6 address in brackets");
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') Fail("TileUrl has a bad host: text after the IPv6 address");
      portText = after.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      portText = authority.substr(colon + 1);
    }
    if (host.empty()) Fail("TileUrl has no host");
    if (!IsHostTemplate(host)) Fail("TileUrl has a bad host: " + QuoteForMessage(host));
  }
  if (portText) {
    const std::optional<int> port = ParsePort(*portText);
    if (!port) Fail("TileUrl has a bad port " + QuoteForMessage(*portText) + " (1..65535)");
    result.port_ = *port;
  }

  if (usesSubdomain) {
    if (subdomains.empty()) Fail("{s} in TileUrl needs TileSubdomains");
    for (const std::string& subdomain : subdomains) CheckSubdomain(subdomain);
    result.subdomains_ = std::move(subdomains);
  }
  return result;
}

std::string TTileUrlTemplate::Pattern() const {
  std::string pattern;
  for (const TSegment& segment : segments_) {
    switch (segment.Part) {
      case TPart::Literal:
        pattern += segment.Text;
        break;
      case TPart::Zoom:
        pattern += "{z}";
        break;
      case TPart::X:
        pattern += "{x}";
        break;
      case TPart::Y:
        pattern += "{y}";
        break;
      case TPart::YFromSouth:
        pattern += "{-y}";
        break;
      case TPart::Key:
        pattern += "{q}";
        break;
      case TPart::QuadKey:
        pattern += "{quadkey}";
        break;
      case TPart::Subdomain:
        pattern += "{s}";
        break;
    }
  }
  return pattern;
}

std::string TTileUrlTemplate::Expand(const TTileId& tile) const {
  const int32_t depth = tile.Depth();
  if (depth < 0 || depth > kMaxDepth)
    throw Exception("Tile depth " + std::to_string(depth) + " is outside 0.." + std::to_string(kMaxDepth));
  std::string url;
  for (const TSegment& segment : segments_) {
    switch (segment.Part) {
      case TPart::Literal:
        url += segment.Text;
        break;
      case TPart::Zoom:
        url += std::to_string(depth + zoom_offset_);
        break;
      case TPart::X:
        url += std::to_string(tile.X);
        break;
      case TPart::Y:
        url += std::to_string(tile.Y);
        break;
      case TPart::YFromSouth:
        url += std::to_string(RowFromSouth(depth, tile.Y));
        break;
      case TPart::Key:
        url += TileKey(tile);
        break;
      case TPart::QuadKey:
        url += QuadKeyDigits(tile);
        break;
      case TPart::Subdomain: {
        // Floor modulo, so that an index outside the level still picks an entry.
        const int64_t count = static_cast<int64_t>(subdomains_.size());
        const int64_t sum = int64_t{tile.X} + tile.Y;
        url += subdomains_[static_cast<size_t>(((sum % count) + count) % count)];
        break;
      }
    }
  }
  return url;
}

}  // namespace satview
