#include "tiles/TileUrlTemplate.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>

#include "tiles/TileAddress.h"
#include "base/HostPort.h"
#include "base/Text.h"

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

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// A literal host name with every {token} removed; the tokens themselves have
// been checked already and only ever expand to letters, digits or a subdomain.
bool IsHostTemplate(std::string_view host) {
  bool inToken = false;
  for (char c : host) {
    if (c == '{') inToken = true;
    else if (c == '}') inToken = false;
    else if (!inToken && !IsHostNameChar(c)) return false;
  }
  return true;
}

bool IsIpv6Literal(std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  in6_addr address;
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

void CheckSubdomain(const std::string& subdomain) {
  if (subdomain.empty()) Fail("TileSubdomains has an empty entry");
  for (char c : subdomain)
    if (!IsHostNameChar(c)) Fail("TileSubdomains has an entry that is not part of a host name: " + QuoteForMessage(subdomain));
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
      case 'q': digits += '0'; break;
      case 'r': digits += '1'; break;
      case 't': digits += '2'; break;
      case 's': digits += '3'; break;
    }
  }
  return digits;
}

}  // namespace

TTileUrlTemplate ParseTileUrlTemplate(std::string_view text, std::vector<std::string> subdomains) {
  TTileUrlTemplate result;

  const size_t separator = text.find("://");
  const std::string_view scheme = separator == std::string_view::npos ? std::string_view() : text.substr(0, separator);
  if (EqualsIgnoringCase(scheme, "https")) {
    result.https_ = true;
    result.port_ = 443;
  } else if (!EqualsIgnoringCase(scheme, "http")) {
    Fail("TileUrl must start with http:// or https://");
  }
  const std::string_view rest = text.substr(separator + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

  // Checked before anything that would quote the template: the part before
  // '@' may be a password.
  if (authority.find('@') != std::string_view::npos)
    Fail("TileUrl must not hold a user name or password (a part before '@' in the host); "
         "the proxy's credentials are settings of their own");

  for (unsigned char c : text) {
    if (c == ' ') Fail("TileUrl must not contain a blank");
    if (IsControlChar(c)) Fail("TileUrl must not contain a control character: " + QuoteForMessage(text));
    if (c >= 0x80) Fail("TileUrl must be plain ASCII (percent-encode other characters)");
  }
  if (rest.find('#') != std::string_view::npos) Fail("TileUrl must not contain a fragment ('#')");

  static constexpr struct {
    std::string_view Name;
    TTileUrlTemplate::TPart Part;
  } kTokens[] = {
      {"z", TTileUrlTemplate::TPart::Zoom},          {"x", TTileUrlTemplate::TPart::X},
      {"y", TTileUrlTemplate::TPart::Y},             {"-y", TTileUrlTemplate::TPart::YFromSouth},
      {"q", TTileUrlTemplate::TPart::Key},           {"quadkey", TTileUrlTemplate::TPart::QuadKey},
      {"s", TTileUrlTemplate::TPart::Subdomain},
  };

  bool usesSubdomain = false;
  std::string literal = result.https_ ? "https://" : "http://";
  for (size_t i = 0; i < rest.size();) {
    const char c = rest[i];
    if (c == '}') Fail("TileUrl has a '}' without an opening '{'");
    if (c != '{') {
      literal += c;
      ++i;
      continue;
    }
    const size_t close = rest.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || rest[close] == '{') Fail("TileUrl has a '{' without a closing '}'");
    const std::string_view name = rest.substr(i + 1, close - i - 1);
    std::optional<TTileUrlTemplate::TPart> part;
    for (const auto& token : kTokens)
      if (token.Name == name) part = token.Part;
    if (!part) Fail("TileUrl has an unknown token {" + std::string(name) + "}");
    if (!literal.empty()) result.segments_.push_back({TTileUrlTemplate::TPart::Literal, std::move(literal)});
    literal.clear();
    result.segments_.push_back({*part, {}});
    usesSubdomain = usesSubdomain || *part == TTileUrlTemplate::TPart::Subdomain;
    i = close + 1;
  }
  if (!literal.empty()) result.segments_.push_back({TTileUrlTemplate::TPart::Literal, std::move(literal)});

  std::string_view host = authority;
  std::optional<std::string_view> portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || !IsIpv6Literal(authority.substr(1, close - 1)))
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

std::string TTileUrlTemplate::Expand(const TTileId& tile) const {
  const int32_t depth = tile.Depth();
  if (depth < 0 || depth > kMaxDepth)
    throw Exception("Tile depth " + std::to_string(depth) + " is outside 0.." + std::to_string(kMaxDepth));
  std::string url;
  for (const TSegment& segment : segments_) {
    switch (segment.Part) {
      case TPart::Literal: url += segment.Text; break;
      case TPart::Zoom: url += std::to_string(depth); break;
      case TPart::X: url += std::to_string(tile.X); break;
      case TPart::Y: url += std::to_string(tile.Y); break;
      case TPart::YFromSouth: url += std::to_string(RowFromSouth(depth, tile.Y)); break;
      case TPart::Key: url += TileKey(tile); break;
      case TPart::QuadKey: url += QuadKeyDigits(tile); break;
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
