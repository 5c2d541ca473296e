#include "services/ServiceUrl.h"

#include "base/Text.h"

namespace satview {
namespace {

constexpr struct {
  std::string_view Prefix;
  TServiceKind Kind;
} kPrefixes[] = {
    {"wmts:", TServiceKind::Wmts},
    {"wms:", TServiceKind::Wms},
    {"tilejson:", TServiceKind::TileJson},
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string_view ServiceKindName(TServiceKind kind) {
  switch (kind) {
    case TServiceKind::Wmts:
      return "WMTS";
    case TServiceKind::Wms:
      return "WMS";
    case TServiceKind::TileJson:
      return "TileJSON";
  }
  return "?";
}

bool HasServicePrefix(std::string_view tileUrl) {
  for (const auto& entry : kPrefixes)
    if (StartsWithNoCase(tileUrl, entry.Prefix)) return true;
  return false;
}

std::optional<TServiceUrl> ParseServiceUrl(std::string_view tileUrl) {
  for (const auto& entry : kPrefixes) {
    if (!StartsWithNoCase(tileUrl, entry.Prefix)) continue;
    const std::string_view url = tileUrl.substr(entry.Prefix.size());
    const std::string name(ServiceKindName(entry.Kind));
    const std::string prefix(entry.Prefix);
    if (url.find_first_of(" \t") != std::string_view::npos || HasControlChar(url))
      throw EServiceUrl("TileUrl " + prefix +
                        " must be followed by a URL without blanks or control characters");
    std::string_view host;
    if (StartsWithNoCase(url, "http://"))
      host = url.substr(7);
    else if (StartsWithNoCase(url, "https://"))
      host = url.substr(8);
    else if (StartsWithNoCase(url, "file://")) {
      if (!LocalPathOfUrl(url))
        throw EServiceUrl("TileUrl " + prefix + "file:// must name an absolute path: " + prefix +
                          "file:///PATH");
      return TServiceUrl{entry.Kind, std::string(url)};
    } else {
      throw EServiceUrl("TileUrl " + prefix + " must be followed by the " + name +
                        " document's http://, https:// or file:/// URL, got " + QuoteForMessage(url));
    }
    if (host.empty() || host.front() == '/' || host.front() == '?' || host.front() == '#')
      throw EServiceUrl("TileUrl " + prefix + " has a URL without a host: " + QuoteForMessage(url));
    if (host.substr(0, host.find_first_of("/?#")).find('@') != std::string_view::npos)
      throw EServiceUrl("TileUrl " + prefix + " must not hold a user name or password in its URL");
    return TServiceUrl{entry.Kind, std::string(url)};
  }
  return std::nullopt;
}

std::optional<std::string> LocalPathOfUrl(std::string_view url) {
  if (!StartsWithNoCase(url, "file://")) return std::nullopt;
  const std::string_view path = url.substr(7);
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int high = HexDigitValue(path[i + 1]), low = HexDigitValue(path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      const char c = static_cast<char>(high * 16 + low);
      if (c == '\0') return std::nullopt;
      decoded += c;
      i += 2;
    } else if (path[i] == '%' || path[i] == '?' || path[i] == '#') {
      return std::nullopt;
    } else {
      decoded += path[i];
    }
  }
  return decoded;
}

}  // namespace satview
