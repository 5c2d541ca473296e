#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tiles/TileId.h"
#include "tools/tileserver/TileCache.h"
#include "tools/tileserver/TileRenderer.h"

enum class TTileFormat { Jpeg, Png };

// Tiles, rendered once and then answered from a bounded LRU cache.
class TTileService {
 public:
  static constexpr size_t kDefaultCacheTiles = 4096;

  TTileService(TTileRenderer renderer, size_t cacheTiles = kDefaultCacheTiles);

  // The JPEG of a well-formed key; null for anything else.
  TTileCache::TValue GetTile(std::string_view key);
  // The encoded tile; null for a tile outside the pyramid.
  TTileCache::TValue GetTile(const satview::TTileId& tile, TTileFormat format);

  const TTileRenderer& Renderer() const { return renderer_; }
  const TTileCache& Cache() const { return cache_; }

 private:
  TTileRenderer renderer_;
  TTileCache cache_;
};

// What one client may cost the server. Every connection is served by a few
// event-driven threads, so idle or slow clients hold only their memory and a
// descriptor, never a thread.
struct TServerLimits {
  // Bytes of request line and headers one connection may hold; a request
  // whose head is larger is refused (431 or 414) and its connection closed.
  size_t ConnectionMemory = 32 * 1024;
  size_t MaxConnections = 1024;
  size_t MaxConnectionsPerAddress = 256;
  // A connection silent this long is closed.
  std::chrono::seconds IdleTimeout{10};
  // A request whose head has not fully arrived this long after the connection
  // opened (or after the previous answer on it) is dropped, however slowly it
  // keeps sending.
  std::chrono::seconds HeaderTimeout{10};
  // Longest request body read (and discarded) before the connection is closed.
  size_t MaxRequestBody = 64 * 1024;
  unsigned Threads = 4;
};

// The HTTP (or HTTPS) face of a tile service: GET and HEAD of the targets in
// TileRoutes() (TileRoutes.h) answer 200 with the tile; any other target 404
// with a short text; any other method 405 with Allow. Range headers are
// ignored: the answer is always the whole tile. Stops in its destructor.
class TTileServer {
 public:
  // Receives one line per request, without its newline: method, target,
  // status, body bytes, milliseconds. Calls never overlap.
  using TLogSink = std::function<void(const std::string& line)>;

  explicit TTileServer(TTileService& service, TLogSink log = nullptr, TServerLimits limits = {});
  ~TTileServer();
  TTileServer(const TTileServer&) = delete;
  TTileServer& operator=(const TTileServer&) = delete;

  // Serve HTTPS with this PEM certificate (chain) and private key. Call before
  // Bind; an unusable pair makes Bind fail.
  void UseTls(std::string certificatePem, std::string privateKeyPem);
  bool UsesTls() const;

  // Holds every tile answer back by delay, as a distant server would; for
  // benchmarks. Call before Bind; 0 (the default) answers at once.
  void DelayAnswers(std::chrono::milliseconds delay);
  // Sends "Cache-Control: max-age=seconds" with every tile, so that clients
  // may keep tiles that long; 0 (the default) sends no such header.
  void SetMaxAge(int seconds);

  // Binds host:port (port 0 picks a free one) and starts answering. Returns
  // the bound port, or -1 with the reason in LastError().
  int Bind(const std::string& host, int port);
  // Blocks until Stop(); false when Bind had not succeeded.
  bool Run();
  // Stops answering and makes Run() return; safe from any thread, also
  // before Run() has started.
  void Stop();
  bool IsRunning() const;
  const std::string& LastError() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// "http://HOST:PORT" (or "https://...") with IPv6 addresses in brackets.
std::string ListenUrl(const std::string& host, int port, bool tls = false);
