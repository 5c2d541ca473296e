#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tiles/TileId.h"
#include "tools/tileserver/AnswerCache.h"
#include "tools/tileserver/ServedSource.h"
#include "tools/tileserver/TileFit.h"
#include "tools/tileserver/TileRenderer.h"

namespace tileserver {

// What the service has for one tile: the encoded tile (Status 200), or the
// status that says why not (404: no such tile; 500: the source has it but it
// cannot be served or read; 503: its read took too long) with the reason.
struct TTileLookup {
  int Status = 404;
  TAnswerCache::TValue Body;
  std::string Reason;
};

// Tiles of one source, encoded once and then answered from an LRU cache
// bounded in tiles and in bytes. Stored tiles are served as they are when
// they decode to 256 x 256 in the format asked for; otherwise they are decoded
// (up to 4096 pixels a side, checked from their header first), resampled to
// 256 x 256 where needed and encoded again (JPEG at quality); larger or
// unreadable ones are refused.
class TTileService {
 public:
  static constexpr size_t kDefaultCacheTiles = 4096;
  static constexpr size_t kDefaultCacheBytes = size_t{256} << 20;
  // Receives one line, without its newline, for each stored tile converted or
  // refused and each tile the source failed to read. Calls never overlap.
  using TProblemSink = std::function<void(const std::string& line)>;

  // StoredSide: the side the source's stored tiles are served at (256, or
  // 512 for a source of 512-pixel tiles).
  TTileService(std::unique_ptr<TServedSource> source, int quality, size_t cacheTiles = kDefaultCacheTiles,
               size_t cacheBytes = kDefaultCacheBytes, int storedSide = kTileSide);
  // Tiles drawn from the world picture.
  explicit TTileService(TTileRenderer renderer, size_t cacheTiles = kDefaultCacheTiles,
                        size_t cacheBytes = kDefaultCacheBytes);

  // Where the lines about converted, refused and unreadable tiles go; none by
  // default. Call before serving.
  void SetProblemSink(TProblemSink sink) { problems_ = std::move(sink); }

  // The JPEG of a well-formed key; null for anything else.
  TAnswerCache::TValue GetTile(std::string_view key);
  // The encoded tile; null for a tile outside the pyramid or one the source
  // does not have or cannot give.
  TAnswerCache::TValue GetTile(const satview::TTileId& tile, TTileFormat format);
  // The same, with the status and reason when there is no tile.
  TTileLookup Lookup(const satview::TTileId& tile, TTileFormat format);

  const TAnswerCache& Cache() const { return cache_; }

 private:
  void Report(const satview::TTileId& tile, const std::string& what);

  std::unique_ptr<TServedSource> source_;
  int quality_;
  int stored_side_ = kTileSide;
  TAnswerCache cache_;
  TProblemSink problems_;
  std::mutex problemsMutex_;
};

// What one client may cost the server. Every connection is served by a few
// event-driven threads, so idle or slow clients hold only their memory and a
// descriptor, never a thread.
struct TServerLimits {
  // Bytes of request line and headers one connection may hold; a request
  // whose head is larger is refused (431 or 414) and its connection closed.
  size_t ConnectionMemory = 32 * 1024;
  size_t MaxConnections = 1024;
  // Enough for a client that fetches 16 tiles at once, with room to spare; a
  // single address cannot take more than a small part of the server. 0: no
  // limit of its own, for a proxy in front that reaches the server from one
  // address (the other limits still hold).
  size_t MaxConnectionsPerAddress = 32;
  // The last connections are kept for addresses that hold only a few, so that
  // many addresses working together cannot lock a new one out: once fewer
  // than ReservedConnections are free, an address that already holds
  // FewConnections or more is refused.
  size_t ReservedConnections = 256;
  size_t FewConnections = 4;
  // A connection silent this long is closed.
  std::chrono::seconds IdleTimeout{10};
  // A request that has not fully arrived (head and body) this long after the
  // connection opened (or after the previous answer on it) is dropped,
  // however slowly it keeps sending.
  std::chrono::seconds RequestTimeout{10};
  // Longest request body read (and discarded) before the connection is closed.
  size_t MaxRequestBody = 64 * 1024;
  unsigned Threads = 4;
};

// The HTTP (or HTTPS) face of a tile service: GET and HEAD of the targets in
// TileRoutes() (TileRoutes.h) answer 200 with the tile; any other target 404
// with a short text; any other method 405 with Allow. Range headers are
// ignored: the answer is always the whole tile. A GET or HEAD with a body, or
// a request with two Host headers (or an HTTP/1.1 one with none) gets 400 and
// its connection is closed; HTTP/1.1 connections are otherwise kept alive.
// Stops in its destructor.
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

}  // namespace tileserver
