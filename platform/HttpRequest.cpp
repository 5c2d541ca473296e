#include "platform/HttpRequest.h"

#include <cstdint>
#include <optional>

#include "platform/Errors.h"
#include "platform/HostPort.h"
#include "platform/Text.h"

namespace {

std::string HostHeaderValue(const THttpUrl& url) {
  return url.Host + (url.Port != 80 ? ":" + std::to_string(url.Port) : "");
}

std::string ProxyAuthorizationValue(const TIdProxyConnectionInfo& proxy) {
  return "Basic " + Base64(std::string(Trim(proxy.ProxyUsername)) + ":" + std::string(Trim(proxy.ProxyPassword)));
}

}  // namespace

THttpUrl ParseHttpUrl(const std::string& url) {
  // The URL goes on the wire as it is: a blank or control byte in it would
  // split the request line or smuggle in a header.
  if (HasControlChar(url) || url.find(' ') != std::string::npos) throw EHttpError("Invalid character in URL");
  constexpr std::string_view kScheme = "http://";
  if (!EqualsNoCase(std::string_view(url).substr(0, kScheme.size()), kScheme)) {
    throw EHttpError("Unsupported URL: " + url);
  }
  const std::string rest = url.substr(kScheme.size());
  const size_t path_start = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, path_start);
  THttpUrl result;
  result.PathAndQuery = path_start == std::string::npos ? "/" : rest.substr(path_start);
  if (result.PathAndQuery.front() == '?') result.PathAndQuery.insert(0, "/");

  if (authority.find('@') != std::string::npos) throw EHttpError("Unsupported URL: " + url);
  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw EHttpError("Invalid host in URL: " + url);
    result.Host = authority.substr(0, close + 1);
    const std::string_view after = std::string_view(authority).substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw EHttpError("Invalid host in URL: " + url);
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
  if (result.Host.empty() || result.Host == "[]") throw EHttpError("No host in URL: " + url);
  if (has_port) {
    const std::optional<int> port = ParsePort(port_text);
    if (!port) throw EHttpError("Invalid port in URL: " + url);
    result.Port = *port;
  }
  result.DialHost = StripBrackets(result.Host);
  return result;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v =
        (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t left = bytes.size() - i;
  if (left > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (left == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool UsesProxy(const TIdProxyConnectionInfo& proxy) { return !proxy.ProxyServer.empty(); }

std::string BuildGetRequest(const THttpUrl& url, const TIdProxyConnectionInfo& proxy,
                            const THttpRequestOptions& options) {
  // A line break in the value would end the header early and start another.
  if (HasControlChar(options.UserAgent)) throw EHttpError("Invalid character in the User-Agent");
  std::string request = "GET ";
  if (UsesProxy(proxy)) {
    request += url.Scheme + "://" + url.Host + ":" + std::to_string(url.Port) + url.PathAndQuery;
  } else {
    request += url.PathAndQuery;
  }
  request += " HTTP/1.1\r\n";
  request += "Content-Type: text/html\r\n";
  request += "Host: " + HostHeaderValue(url) + "\r\n";
  request += "Accept: text/html, */*\r\n";
  request += "User-Agent: " + options.UserAgent + "\r\n";
  if (UsesProxy(proxy) && proxy.BasicAuthentication) {
    request += "Proxy-Authorization: " + ProxyAuthorizationValue(proxy) + "\r\n";
  }
  request += "\r\n";
  return request;
}
