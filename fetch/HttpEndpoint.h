#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fetch/TileSource.h"
#include "platform/HttpClient.h"
#include "platform/HttpConnectionPool.h"
#include "platform/HttpRequest.h"

namespace satview {

// How a tile service is reached over HTTP.
struct THttpEndpointSettings {
  // The URL of a tile (key form or template). Raises for a fault of the
  // configuration, which then reaches the caller of Fetch.
  std::function<std::string(const TTileId&)> Url;
  TIdProxyConnectionInfo Proxy;  // the only copy of the proxy's credentials
  std::string UserAgent;
  THttpTimeouts Timeouts;
  // The largest body taken; a larger one is a missing tile.
  uint64_t MaxBodySize = kHttpMaxBodySize;
  // Keeps connections an answer leaves open for the next tile to the same
  // place, and loads the TLS set-up once; off: a connection per tile.
  bool KeepConnections = false;
  // Without KeepConnections: the connection for the tile a fill expects
  // next is opened while the fill waits out its pause, and that tile's
  // exchange then runs on it (still one connection per tile).
  bool ConnectAhead = false;
};

// Tiles over HTTP or HTTPS, straight or through the proxy: one request with a
// fresh client per tile, on a connection of its own unless KeepConnections
// is set, the request bytes those of the client. A peer that sent nothing within a time limit is remembered
// from one Prepare (the start of a fill) to the next, so that one silent proxy costs a fill one time limit,
// not one per tile. Likewise a login refused to the credentials (a 407, or the 401 some proxies send, or a
// 401 from the service): the fill asks nothing more, and each further tile is missing with the same reason,
// so that a wrong password costs one failed login, not one per tile.
class THttpEndpoint : public TTileSource {
 public:
  explicit THttpEndpoint(THttpEndpointSettings Settings);

  void Prepare(const std::vector<TTileId>& Tiles, std::stop_token Stop) override;
  TTileAnswer Fetch(const TTileRequest& Request) override;
  void Expect(const TTileId& Next, std::chrono::steady_clock::time_point By) override;

 private:
  std::shared_ptr<THttpPeerHealth> Peers() const;

  THttpEndpointSettings settings_;
  std::unique_ptr<THttpConnectionPool> pool_;  // null unless KeepConnections
  THttpSpareConnection spare_;                 // used with ConnectAhead
  mutable std::mutex mutex_;
  std::shared_ptr<THttpPeerHealth> peers_;  // null before the first fill
  std::optional<TTileFailure> refused_;     // this fill's refused login
};

}  // namespace satview
