#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/FileDescriptor.h"

namespace satview {

// One connection that may carry more than one exchange. Key says where it
// leads; only an exchange to the same place may use it again.
struct THttpConnection {
  THttpConnection();
  ~THttpConnection();
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;

  // Ends the connection: our side shut and the peer's last bytes read until
  // it closes or deadline passes, so that no proxy or server sees a reset.
  // Never raises.
  void Close(std::chrono::steady_clock::time_point deadline);

  std::string Key;
  TFileDescriptor Socket;
  std::chrono::steady_clock::time_point IdleSince;
  int Exchanges = 0;  // the exchanges it has carried so far
};

// The idle kept-alive connections of a run, shared by every client of that
// run from any thread. A connection idle
// for longer than MaxIdle is closed instead of being used again (servers and
// proxies drop idle connections after a few seconds, and a request on one
// they are dropping is lost); at most MaxIdleConnections wait, the oldest
// goes first. The destructor closes every idle connection cleanly. Idle
// times are read from now (the steady clock unless given), so that a test
// can let a connection age without waiting.
class THttpConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;
  using TNow = std::function<Clock::time_point()>;

  explicit THttpConnectionPool(std::chrono::milliseconds maxIdle = std::chrono::seconds(4),
                               size_t maxIdleConnections = 32, TNow now = nullptr);
  ~THttpConnectionPool();
  THttpConnectionPool(const THttpConnectionPool&) = delete;
  THttpConnectionPool& operator=(const THttpConnectionPool&) = delete;

  // An idle connection for key that still looks open (the peer has neither
  // closed it nor sent anything unasked), or null.
  std::unique_ptr<THttpConnection> Take(const std::string& key);
  // Keeps connection for a later Take, unless its peer is known to close
  // connections after one answer: then it is closed.
  void Give(std::unique_ptr<THttpConnection> connection);
  // Tells that the peer closed connection while it was idle. A peer that
  // closes after its first answer without saying so (HTTP/1.1 allows it)
  // gets no kept connections for the rest of the run: a request sent on one
  // it is closing is lost, and a server that serves one connection at a time
  // may wait for our close before it takes the next.
  void PeerClosed(const THttpConnection& connection);

  // Connections given back and taken again, for measurements and tests.
  size_t Reused() const;

 private:
  void NoteClosedLocked(const THttpConnection& connection);

  const std::chrono::milliseconds max_idle_;
  const size_t max_idle_connections_;
  const TNow now_;
  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<THttpConnection>> idle_;
  std::set<std::string> closers_;  // keys whose peers close after one answer
  size_t reused_ = 0;
};

// A connection opened ahead of the next exchange of a client that makes a
// connection per exchange: the peer accepts it while the caller waits out a
// pause, and the exchange finds it ready. It carries that one exchange, as a
// connection of its own would. One is held at a time; one never taken is
// closed without a byte sent.
class THttpSpareConnection {
 public:
  using Clock = std::chrono::steady_clock;
  using TNow = std::function<Clock::time_point()>;

  // A spare older than maxAge has outlived the pause it was opened in (the
  // fill it was for was cancelled), and peers drop connections that stay
  // silent: it is never used. Its age is read from now (the steady clock
  // unless given).
  explicit THttpSpareConnection(std::chrono::milliseconds maxAge = std::chrono::seconds(5),
                                TNow now = nullptr);
  THttpSpareConnection(const THttpSpareConnection&) = delete;
  THttpSpareConnection& operator=(const THttpSpareConnection&) = delete;

  // Whether a spare young enough to be used is held; one too old is as good
  // as none, and the next Hold replaces it.
  bool Holds() const;
  // Holds connection, whose connect may still be under way; its age counts
  // from here (IdleSince). What was held before is closed.
  void Hold(std::unique_ptr<THttpConnection> connection);
  // The held connection when it leads to key, is not too old, its connect
  // succeeded (waited for until deadline at most) and its peer has neither
  // closed it nor sent anything; else null, and what was held is closed.
  std::unique_ptr<THttpConnection> Take(const std::string& key, Clock::time_point deadline);

 private:
  bool YoungLocked() const;

  const std::chrono::milliseconds max_age_;
  const TNow now_;
  mutable std::mutex mutex_;
  std::unique_ptr<THttpConnection> held_;
};

}  // namespace satview
