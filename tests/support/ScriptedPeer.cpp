/*
 * Plays scripted answers over loopback TCP from one background thread that takes clients in turn.
 * Run accepts a connection, gives it the next index and hands it to Serve, which records the
 * request, asks the responder for an answer and sends it. Records and finished flags are shared
 * with the test's thread under mutex_, and changed_ announces the end of a connection. Waits on
 * sockets go through Wait, which also watches an eventfd, so the destructor can interrupt them.
 */
#include "tests/support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace satview::test {

namespace {

// Tested before each append, so a record can pass it by up to 4095 bytes: at 1048575 bytes a full
// 4096-byte read still goes in, giving 1052671. Later bytes are read and dropped.
constexpr size_t kMaxRecorded = 1 << 20;
// How long a reset answer lets the client read what came before it.
constexpr int kResetAfterMs = 200;
// How long a closed answer waits for the client to hang up before it moves on.
constexpr int kLingerMs = 5000;

enum class Ready { Yes, Timeout, Stopping };

Ready Wait(int fd, short events, int wake_fd, int timeout_ms) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int r = ::poll(fds, 2, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw std::runtime_error(std::string("ScriptedPeer poll: ") + std::strerror(errno));
    // Checked first, so stopping wins over a socket that is ready too. With events 0 the call is a
    // pause that an error or hangup on fd also ends.
    if (fds[1].revents != 0) return Ready::Stopping;
    if (r == 0) return Ready::Timeout;
    return Ready::Yes;
  }
}

}  // namespace

ScriptedPeer::ScriptedPeer(ScriptedAnswer answer)
    : ScriptedPeer(Responder([answer = std::move(answer)](const std::string&) { return answer; })) {}

ScriptedPeer::ScriptedPeer(Responder responder) : responder_(std::move(responder)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listen_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("ScriptedPeer: socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    ::close(wake_fd_);
    throw std::runtime_error(std::string("ScriptedPeer: bind: ") + std::strerror(errno));
  }
  // Binding to port 0 let the kernel choose, and getsockname wrote its choice into address. The
  // socket already listens, so a client can connect before the thread first accepts.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const uint64_t one = 1;
  // Nothing reads the eventfd, so it stays readable and every later Wait returns Stopping as well.
  // The join must precede the closes because the thread still polls both descriptors.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string ScriptedPeer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

size_t ScriptedPeer::Connections() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

std::string ScriptedPeer::Received(size_t index, std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  // The size test lets a caller wait for a connection that has not been accepted yet.
  const bool done =
      changed_.wait_for(lock, wait, [&] { return index < finished_.size() && finished_[index]; });
  if (!done) {
    ADD_FAILURE() << "connection " << index << " to the scripted peer did not end in time";
    return {};
  }
  return received_[index];
}

void ScriptedPeer::Run() {
  for (;;) {
    if (Wait(listen_fd_, POLLIN, wake_fd_, -1) == Ready::Stopping) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    size_t index;
    {
      std::lock_guard lock(mutex_);
      index = received_.size();
      received_.emplace_back();
      finished_.push_back(false);
    }
    Serve(fd, index);
    ::close(fd);
    {
      std::lock_guard lock(mutex_);
      finished_[index] = true;
    }
    changed_.notify_all();
  }
}

void ScriptedPeer::Serve(int fd, size_t index) {
  std::string request;
  // Reads what the client sends; false once it closed or the peer stops.
  auto read_some = [&](int timeout_ms) -> Ready {
    const Ready ready = Wait(fd, POLLIN, wake_fd_, timeout_ms);
    if (ready != Ready::Yes) return ready;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Ready::Yes;
    // The client's close and a read error also count as Stopping, so they end the loops below just
    // as the destructor does.
    if (n <= 0) return Ready::Stopping;
    if (request.size() < kMaxRecorded) request.append(buffer, static_cast<size_t>(n));
    std::lock_guard lock(mutex_);
    received_[index] = request;
    return Ready::Yes;
  };

  // A TLS ClientHello (a handshake record, 0x16) has no head to wait for:
  // it is answered as soon as it starts, so that scripts can play a broken
  // TLS server.
  while (request.find("\r\n\r\n") == std::string::npos && (request.empty() || request[0] != '\x16')) {
    // A client that leaves before its head is complete gets no answer, and the responder is not
    // called.
    if (read_some(-1) != Ready::Yes) return;
  }
  // Runs on the peer's thread without mutex_ held, so a responder that shares data with the test
  // must guard it itself.
  const ScriptedAnswer answer = responder_(request);
  if (answer.never_answer) {
    while (read_some(-1) == Ready::Yes) {
    }
    return;
  }

  const size_t step = answer.byte_delay.count() > 0 ? 1 : answer.bytes.size();
  for (size_t sent = 0; sent < answer.bytes.size();) {
    if (step == 1 && sent > 0 &&
        Wait(fd, 0, wake_fd_, static_cast<int>(answer.byte_delay.count())) == Ready::Stopping) {
      return;
    }
    if (Wait(fd, POLLOUT, wake_fd_, -1) != Ready::Yes) return;
    const ssize_t n =
        ::send(fd, answer.bytes.data() + sent, std::min(step, answer.bytes.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }

  // Only prepares the reset: Run's close() sends it once Serve has returned.
  if (answer.then == ScriptedAnswer::Then::Reset) {
    Wait(fd, 0, wake_fd_, kResetAfterMs);
    // A zero linger time makes close() send RST instead of FIN.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    return;
  }
  if (answer.then == ScriptedAnswer::Then::Close) {
    ::shutdown(fd, SHUT_WR);
    // Reading on drains late input, since closing with unread data could reset the connection and
    // lose the answer. The time limit starts anew with each read.
    while (read_some(kLingerMs) == Ready::Yes) {
    }
  } else {
    while (read_some(-1) == Ready::Yes) {
    }
  }
}

}  // namespace satview::test
