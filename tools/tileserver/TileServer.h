#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tools/tileserver/TileCache.h"
#include "tools/tileserver/TileRenderer.h"

// Tiles by key, rendered once and then answered from a bounded LRU cache.
class TTileService {
 public:
  static constexpr size_t kDefaultCacheTiles = 4096;

  TTileService(TTileRenderer renderer, size_t cacheTiles = kDefaultCacheTiles);

  // The JPEG of a well-formed key; null for anything else.
  TTileCache::TValue GetTile(std::string_view key);

  const TTileRenderer& Renderer() const { return renderer_; }
  const TTileCache& Cache() const { return cache_; }

 private:
  TTileRenderer renderer_;
  TTileCache cache_;
};

// The HTTP face of a tile service: GET (and HEAD) /kh?n=404&v=9&t=KEY answers
// 200 with the tile; any other path or query 404 with a short text; any other
// method 405. Stops in its destructor.
class TTileServer {
 public:
  // Receives one line per request, without its newline: method, target,
  // status, body bytes, milliseconds. Calls never overlap.
  using TLogSink = std::function<void(const std::string& line)>;

  explicit TTileServer(TTileService& service, TLogSink log = nullptr);
  ~TTileServer();
  TTileServer(const TTileServer&) = delete;
  TTileServer& operator=(const TTileServer&) = delete;

  // Binds host:port (port 0 picks a free one). Returns the bound port, or -1.
  int Bind(const std::string& host, int port);
  // Serves until Stop(); false when it could not serve at all.
  bool Run();
  // Makes Run() return; safe from any thread, also before Run() has started.
  void Stop();
  bool IsRunning() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// "http://HOST:PORT" with IPv6 addresses in brackets.
std::string ListenUrl(const std::string& host, int port);
