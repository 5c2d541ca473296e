#include "platform/HttpConnectionPool.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/HttpErrors.h"
#include "platform/SocketWait.h"

namespace satview {

namespace {

using Clock = std::chrono::steady_clock;

// How long closing one connection may wait for the peer's last bytes.
constexpr std::chrono::milliseconds kCloseWait{500};

// An idle connection on which the peer sent something (a close, a reset, an
// answer nobody asked for) is no good for the next request.
bool LooksOpen(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  const int r = ::poll(&pfd, 1, 0);
  return r == 0;
}

}  // namespace

THttpConnection::THttpConnection() = default;
THttpConnection::~THttpConnection() = default;

void THttpConnection::Close(Clock::time_point deadline) {
  if (Socket.Valid()) {
    ::shutdown(Socket.Get(), SHUT_WR);
    uint8_t sink[4096];
    for (;;) {
      const ssize_t n = ::recv(Socket.Get(), sink, sizeof sink, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{Socket.Get(), POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        continue;
      }
      break;
    }
  }
  Socket.Reset();
}

THttpConnectionPool::THttpConnectionPool(std::chrono::milliseconds maxIdle, size_t maxIdleConnections,
                                         TNow now)
    : max_idle_(maxIdle),
      max_idle_connections_(std::max<size_t>(maxIdleConnections, 1)),
      now_(now ? std::move(now) : TNow(&Clock::now)) {}

THttpConnectionPool::~THttpConnectionPool() {
  const auto deadline = Clock::now() + kCloseWait;
  for (auto& connection : idle_) connection->Close(deadline);
}

std::unique_ptr<THttpConnection> THttpConnectionPool::Take(const std::string& key) {
  std::vector<std::unique_ptr<THttpConnection>> stale;
  std::unique_ptr<THttpConnection> found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = now_();
    // Every idle connection is looked at, not only those for key: one the
    // peer has closed is closed here too, at once, since a server may wait
    // for our close before it serves anyone else.
    for (auto it = idle_.begin(); it != idle_.end();) {
      const bool expired = now - (*it)->IdleSince > max_idle_;
      if (expired || !LooksOpen((*it)->Socket.Get())) {
        if (!expired) NoteClosedLocked(**it);
        stale.push_back(std::move(*it));
        it = idle_.erase(it);
      } else if (!found && (*it)->Key == key) {
        found = std::move(*it);
        it = idle_.erase(it);
        ++reused_;
      } else {
        ++it;
      }
    }
  }
  // Closed outside the lock: closing may wait a little for the peer.
  const auto deadline = Clock::now() + kCloseWait;
  for (auto& connection : stale) connection->Close(deadline);
  return found;
}

void THttpConnectionPool::Give(std::unique_ptr<THttpConnection> connection) {
  // A peer that closes right after its answer, without saying so, has
  // mostly done it by now.
  const bool open = LooksOpen(connection->Socket.Get());
  std::unique_ptr<THttpConnection> oldest;
  connection->IdleSince = now_();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open) NoteClosedLocked(*connection);
    if (!open || closers_.count(connection->Key) != 0) {
      oldest = std::move(connection);
    } else {
      idle_.push_back(std::move(connection));
    }
    if (!oldest && idle_.size() > max_idle_connections_) {
      oldest = std::move(idle_.front());
      idle_.pop_front();
    }
  }
  if (oldest) oldest->Close(Clock::now() + kCloseWait);
}

void THttpConnectionPool::PeerClosed(const THttpConnection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  NoteClosedLocked(connection);
}

void THttpConnectionPool::NoteClosedLocked(const THttpConnection& connection) {
  if (connection.Exchanges <= 1) closers_.insert(connection.Key);
}

THttpSpareConnection::THttpSpareConnection(std::chrono::milliseconds maxAge, TNow now)
    : max_age_(maxAge), now_(now ? std::move(now) : TNow(&Clock::now)) {}

bool THttpSpareConnection::YoungLocked() const {
  return held_ != nullptr && now_() - held_->IdleSince <= max_age_;
}

bool THttpSpareConnection::Holds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return YoungLocked();
}

void THttpSpareConnection::Hold(std::unique_ptr<THttpConnection> connection) {
  if (connection) connection->IdleSince = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = std::move(connection);
}

std::unique_ptr<THttpConnection> THttpSpareConnection::Take(const std::string& key,
                                                            Clock::time_point deadline) {
  std::unique_ptr<THttpConnection> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (YoungLocked()) held = std::move(held_);
    held_.reset();
  }
  if (!held || held->Key != key) return nullptr;
  const int fd = held->Socket.Get();
  // Mostly its connect ended long ago and nothing came on it: one look says
  // so (writable alone: connected, no error, nothing to read, no hang-up).
  pollfd ready{fd, POLLIN | POLLOUT, 0};
  if (::poll(&ready, 1, 0) == 1 && ready.revents == POLLOUT) return held;
  // Its connect may still be under way; a cancel is raised as a connect's is.
  if (!WaitForSocket<EHttpError>(fd, POLLOUT, deadline)) return nullptr;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return nullptr;
  if (!LooksOpen(fd)) return nullptr;
  return held;
}

size_t THttpConnectionPool::Reused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reused_;
}

}  // namespace satview
