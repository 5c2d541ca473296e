/*
 * Builds the text of an HTTP CONNECT request in memory and sends nothing. Host and port are
 * checked first, so a bad value raises EHttpError before any of the request is put together.
 */
#include "platform/ProxyTunnel.h"

#include "base/Base64.h"
#include "base/Errors.h"
#include "base/Text.h"

namespace satview {

namespace {

// CR, LF, blanks and brackets fall outside this set, so a host that passes cannot end its line
// early or add a header.
bool IsAuthorityChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == ':';
}

}  // namespace

std::string BuildConnectRequest(std::string_view host, int port, bool basicAuthentication,
                                std::string_view username, std::string_view password) {
  std::string_view bare = host;
  // A bracketed literal is cut to its inside, so "[::1]" and "::1" with port 443 both give
  // "[::1]:443".
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (bare.empty()) throw EHttpError("No host for the proxy tunnel");
  for (char c : bare)
    if (!IsAuthorityChar(c)) throw EHttpError("Invalid host for the proxy tunnel: " + QuoteForMessage(host));
  if (port < 1 || port > 65535) throw EHttpError("Invalid port for the proxy tunnel: " + std::to_string(port));

  // Only an IPv6 address has a colon; it needs brackets before the port.
  const bool ipv6 = bare.find(':') != std::string_view::npos;
  const std::string authority =
      (ipv6 ? "[" + std::string(bare) + "]" : std::string(bare)) + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\n";
  request += "Host: " + authority + "\r\n";
  if (basicAuthentication) {
    request += "Proxy-Authorization: Basic " +
               Base64Encode(std::string(Trim(username)) + ":" + std::string(Trim(password))) + "\r\n";
  }
  request += "\r\n";
  return request;
}

}  // namespace satview
