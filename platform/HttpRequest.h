#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "platform/HttpErrors.h"

namespace satview {

// How the client reaches the tile host: straight, or through an HTTP proxy.
struct TIdProxyConnectionInfo {
  std::string ProxyServer;  // empty: connect straight to the host of the URL
  int ProxyPort = 0;
  bool BasicAuthentication = false;
  std::string ProxyUsername;
  std::string ProxyPassword;
};

// An "http[s]://host[:port][/path][?query]" URL taken apart.
struct THttpUrl {
  std::string Scheme = "http";     // lower case: "http" or "https"
  std::string Host;                // as written in the URL (brackets of an IPv6 literal kept)
  std::string DialHost;            // what the resolver gets
  int Port = 80;                   // 443 when not written for https
  std::string PathAndQuery = "/";  // starts with "/"
};

// Parses url. Raises EHttpError for anything that could not go on the wire as
// it is: a blank or control character, a scheme other than http and https,
// user information, a missing or malformed host, a port outside 1..65535.
THttpUrl ParseHttpUrl(const std::string& url);

inline constexpr char kDefaultUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// What a request may say beyond its target.
struct THttpRequestOptions {
  std::string UserAgent = kDefaultUserAgent;
  // Sent after the fixed headers, in this order (If-None-Match, ...); none by default.
  std::vector<std::pair<std::string, std::string>> ExtraHeaders;
};

// True when requests go through the proxy.
bool UsesProxy(const TIdProxyConnectionInfo& proxy);

// The bytes of one GET of url, header and the empty line that ends it. Through a
// proxy the request line carries the absolute URL (with the port always
// written) and, with basic authentication, a Proxy-Authorization header whose
// user name and password are trimmed. An https request, which goes through the
// proxy's tunnel, is written as a direct one: path only, no proxy credentials.
// Raises EHttpError for a User-Agent or extra header value with a control
// character, or an extra header name that is not a token.
std::string BuildGetRequest(const THttpUrl& url, const TIdProxyConnectionInfo& proxy,
                            const THttpRequestOptions& options = {});

}  // namespace satview
