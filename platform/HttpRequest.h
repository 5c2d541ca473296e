#pragma once

#include <string>
#include <string_view>

// How the client reaches the tile host: straight, or through an HTTP proxy.
struct TIdProxyConnectionInfo {
  std::string ProxyServer;  // empty: connect straight to the host of the URL
  int ProxyPort = 0;
  bool BasicAuthentication = false;
  std::string ProxyUsername;
  std::string ProxyPassword;
};

// An "http://host[:port][/path][?query]" URL taken apart.
struct THttpUrl {
  std::string Scheme = "http";  // lower case; the only one supported
  std::string Host;             // as written in the URL (brackets of an IPv6 literal kept)
  std::string DialHost;         // what the resolver gets
  int Port = 80;
  std::string PathAndQuery = "/";  // starts with "/"
};

// Parses url. Raises EHttpError for anything that could not go on the wire as
// it is: a blank or control character, another scheme, user information, a
// missing or malformed host, a port outside 1..65535.
THttpUrl ParseHttpUrl(const std::string& url);

// RFC 4648 Base64 with padding.
std::string Base64(std::string_view bytes);

inline constexpr char kDefaultUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// What a request may say beyond its target.
struct THttpRequestOptions {
  std::string UserAgent = kDefaultUserAgent;
};

// True when requests go through the proxy.
bool UsesProxy(const TIdProxyConnectionInfo& proxy);

// The bytes of one GET of url, header and the empty line that ends it. Through a
// proxy the request line carries the absolute URL (with the port always
// written) and, with basic authentication, a Proxy-Authorization header whose
// user name and password are trimmed. Raises EHttpError for a User-Agent with a
// control character.
std::string BuildGetRequest(const THttpUrl& url, const TIdProxyConnectionInfo& proxy,
                            const THttpRequestOptions& options = {});
