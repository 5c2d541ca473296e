#include "platform/HttpRequest.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/Base64.h"
#include "base/Errors.h"
#include "base/HostPort.h"
#include "base/Text.h"

namespace satview {

namespace {

int DefaultPort(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

// The port appears only when it differs from the scheme's default: http on 8080 gives "h:8080",
// https on 443 just "h".
std::string HostHeaderValue(const THttpUrl& url) {
  return url.Host + (url.Port != DefaultPort(url.Scheme) ? ":" + std::to_string(url.Port) : "");
}

// RFC 9110 token characters: what a header name may hold.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string ProxyAuthorizationValue(const TIdProxyConnectionInfo& proxy) {
  return "Basic " +
         Base64Encode(std::string(Trim(proxy.ProxyUsername)) + ":" + std::string(Trim(proxy.ProxyPassword)));
}

// url for a message: user information, which may hold a password, left out.
std::string Shown(const std::string& url) {
  const size_t scheme_end = url.find("://");
  const size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  // Without a delimiter the search gives npos, which min turns into the end of the string.
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start || at >= end) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

}  // namespace

THttpUrl ParseHttpUrl(const std::string& url) {
  // The URL goes on the wire as it is: a blank or control byte in it would
  // split the request line or smuggle in a header.
  if (HasControlChar(url) || url.find(' ') != std::string::npos) throw EHttpError("Invalid character in URL");
  THttpUrl result;
  size_t scheme_size = 0;
  for (const std::string_view scheme : {"http://", "https://"}) {
    // The match ignores case but the stored scheme is lower case, which the later comparisons with
    // "http" and "https" rely on.
    if (EqualsNoCase(std::string_view(url).substr(0, scheme.size()), scheme)) {
      scheme_size = scheme.size();
      result.Scheme = std::string(scheme.substr(0, scheme.size() - 3));
      result.Port = DefaultPort(result.Scheme);
    }
  }
  if (scheme_size == 0) throw EHttpError("Unsupported URL: " + Shown(url));
  const std::string rest = url.substr(scheme_size);
  const size_t path_start = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, path_start);
  result.PathAndQuery = path_start == std::string::npos ? "/" : rest.substr(path_start);
  if (result.PathAndQuery.front() == '?') result.PathAndQuery.insert(0, "/");

  if (authority.find('@') != std::string::npos) {
    throw EHttpError("Unsupported URL: user information in " + Shown(url));
  }
  std::string_view port_text;
  bool has_port = false;
  // Colons inside brackets belong to the address, so a port is looked for only after the ']':
  // "[::1]:8080" gives Host "[::1]" and port text "8080".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw EHttpError("Invalid host in URL: " + Shown(url));
    result.Host = authority.substr(0, close + 1);
    const std::string_view after = std::string_view(authority).substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw EHttpError("Invalid host in URL: " + Shown(url));
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const size_t colon = authority.rfind(':');
    result.Host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = std::string_view(authority).substr(colon + 1);
      has_port = true;
    }
  }
  if (result.Host.empty() || result.Host == "[]") throw EHttpError("No host in URL: " + Shown(url));
  // Without a colon the scheme's default port, set above, stays.
  if (has_port) {
    const std::optional<int> port = ParsePort(port_text);
    if (!port) throw EHttpError("Invalid port in URL: " + Shown(url));
    result.Port = *port;
  }
  result.DialHost = StripBrackets(result.Host);
  return result;
}

bool UsesProxy(const TIdProxyConnectionInfo& proxy) { return !proxy.ProxyServer.empty(); }

std::string BuildGetRequest(const THttpUrl& url, const TIdProxyConnectionInfo& proxy,
                            const THttpRequestOptions& options) {
  // A line break in the value would end the header early and start another.
  if (HasControlChar(options.UserAgent)) throw EHttpError("Invalid character in the User-Agent");
  for (const auto& [name, value] : options.ExtraHeaders) {
    // The empty name needs its own test, since all_of holds for an empty range.
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar))
      throw EHttpError("Invalid request header name " + QuoteForMessage(name));
    if (HasControlChar(value)) throw EHttpError("Invalid character in the request header " + name);
  }
  // Inside a tunnel the proxy sees nothing of the request: it is a direct one.
  const bool absolute = UsesProxy(proxy) && url.Scheme == "http";
  std::string request = "GET ";
  if (absolute) {
    request += url.Scheme + "://" + url.Host + ":" + std::to_string(url.Port) + url.PathAndQuery;
  } else {
    request += url.PathAndQuery;
  }
  request += " HTTP/1.1\r\n";
  request += "Content-Type: text/html\r\n";
  request += "Host: " + HostHeaderValue(url) + "\r\n";
  request += "Accept: text/html, */*\r\n";
  request += "User-Agent: " + options.UserAgent + "\r\n";
  // Proxy credentials go only into a request the proxy itself reads; in a direct or tunnelled one
  // they would reach the origin server.
  if (absolute && proxy.BasicAuthentication) {
    request += "Proxy-Authorization: " + ProxyAuthorizationValue(proxy) + "\r\n";
  }
  for (const auto& [name, value] : options.ExtraHeaders) request += name + ": " + value + "\r\n";
  // The empty line ends the headers; no body follows.
  request += "\r\n";
  return request;
}

}  // namespace satview
