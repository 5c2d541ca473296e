#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fetch/TileSource.h"
#include "platform/HttpClient.h"
#include "platform/HttpResponseReader.h"

namespace satview {

// How a proxy checks who is asking.
enum class TProxyAuthScheme { Basic, Digest, Ntlm, Negotiate, Any };

// The proxy of a libcurl exchange. Scheme "http" and "https" are HTTP proxies
// (the latter spoken to over TLS, its certificate checked like any peer's),
// "socks5" resolves the tile server's name here, "socks5h" at the proxy.
struct TCurlProxy {
  std::string Scheme;  // empty: no proxy
  std::string Host;    // an IPv6 address keeps its brackets
  int Port = 0;
  std::string Username;
  std::string Password;  // the only copy outside the settings; never logged
  TProxyAuthScheme Auth = TProxyAuthScheme::Basic;
};

// How long a peer may send nothing at all once the exchange is under way
// before it counts as trickling: fewer than Bytes in Window ends the exchange.
struct TLowSpeedBound {
  long Bytes = 1;
  std::chrono::seconds Window{15};
};

// Waits for the given time unless stop is requested first; false then.
using TPoliteWait = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

// How a tile service is reached through libcurl.
struct TCurlEndpointSettings {
  // The URL of a tile; raises for a fault of the configuration.
  std::function<std::string(const TTileId&)> Url;
  TCurlProxy Proxy;
  std::string UserAgent;
  // Sent with every request after the User-Agent, in this order. May hold
  // keys: never logged, never part of a reason.
  THeaderList Headers;
  std::string TlsCaFile;  // PEM file of extra trusted certificates; empty: none
  THttpTimeouts Timeouts;
  TLowSpeedBound LowSpeed;
  THttpLimits Limits;  // MaxBodySize: the per-tile body limit (TileBodyLimit)
  // Tiles asked at once: the connections per host over HTTP/1.1; over
  // HTTP/2 they share one connection as streams.
  int Streams = 1;
  // Connections to one host over HTTP/1.1 at most; 0: Streams (16 at most).
  int HostConnections = 0;
  // Offer HTTP/2 (by ALPN, so TLS only); off: HTTP/1.1 alone.
  bool Http2 = true;
  // Redirects followed per tile; 0: a redirect is a missing tile.
  int MaxRedirects = 0;
  // A 429 or 503 with a Retry-After up to this long is waited out once.
  std::chrono::milliseconds MaxPoliteWait{10'000};
  TPoliteWait Wait;  // null: a real wait
};

// Tiles over HTTP or HTTPS through libcurl, straight or through any kind of
// proxy, HTTP/2 where the server offers it. One multi handle, driven by one
// thread of the layer's own, carries every exchange, so that the tiles a
// fill asks at once share a connection per host where HTTP/2 allows it.
// What a fill learns about its peers lasts from one Prepare to the next: a
// peer that stayed silent for a whole bound is skipped, and after a refused
// login (407 from the proxy, 401 from the service) the fill asks nothing more
// and every further tile is missing with that reason.
//
// libcurl brings OpenSSL and more: the layer lives in a module loaded at the
// first call, so that a run without such exchanges loads none of it. Raises
// std::runtime_error when the module cannot be loaded.
std::unique_ptr<TTileSource> MakeCurlEndpoint(TCurlEndpointSettings Settings);

}  // namespace satview
