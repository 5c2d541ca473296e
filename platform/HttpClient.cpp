#include "platform/HttpClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/HostPort.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponseReader.h"
#include "platform/MemoryStream.h"

namespace {

using Clock = std::chrono::steady_clock;

using TSocket = TFileDescriptor;

struct TAddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Waits for events on fd until deadline; false when the deadline passed first.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, events, 0};
    const int timeout = left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
    const int r = ::poll(&pfd, 1, timeout);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) throw EHttpError(std::string("poll failed: ") + std::strerror(errno));
  }
}

TSocket Connect(const std::string& host, int port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw EHttpError("Cannot resolve " + host + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, TAddrInfoDeleter> list(found);

  std::string failure = "no address";
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    TSocket socket(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!socket.Valid()) {
      failure = std::strerror(errno);
      continue;
    }
    if (::connect(socket.Get(), ai->ai_addr, ai->ai_addrlen) == 0) return socket;
    if (errno != EINPROGRESS) {
      failure = std::strerror(errno);
      continue;
    }
    if (!WaitFor(socket.Get(), POLLOUT, deadline)) throw EHttpError("Connecting to " + host + " timed out");
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return socket;
    failure = std::strerror(error);
  }
  throw EHttpError("Cannot connect to " + host + ":" + std::to_string(port) + ": " + failure);
}

void SendAll(const TSocket& socket, const std::string& data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(socket.Get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(socket.Get(), POLLOUT, deadline)) throw EHttpError("Sending the request timed out");
    } else {
      throw EHttpError(std::string("Sending the request failed: ") + std::strerror(errno));
    }
  }
}

class TSocketSource : public THttpByteSource {
 public:
  TSocketSource(const TSocket& socket, Clock::time_point deadline) : socket_(socket), deadline_(deadline) {}

  size_t ReadSome(uint8_t* buffer, size_t capacity) override {
    for (;;) {
      const ssize_t n = ::recv(socket_.Get(), buffer, capacity, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        throw EHttpError(std::string("Receiving the answer failed: ") + std::strerror(errno));
      }
      if (!WaitFor(socket_.Get(), POLLIN, deadline_)) throw EHttpError("Time limit reached while waiting for the answer");
    }
  }

 private:
  const TSocket& socket_;
  Clock::time_point deadline_;
};

}  // namespace

void TIdHTTP::Get(const std::string& url, TMemoryStream& body) {
  response_code_ = -1;
  body_discarded_ = false;

  const THttpUrl target = ParseHttpUrl(url);
  const std::string request = BuildGetRequest(target, ProxyParams, RequestOptions);

  std::string dial_host = target.DialHost;
  int dial_port = target.Port;
  if (UsesProxy(ProxyParams)) {
    dial_host = StripBrackets(ProxyParams.ProxyServer);
    dial_port = ProxyParams.ProxyPort;
    if (dial_port < 1 || dial_port > 65535) throw EHttpError("Invalid proxy port " + std::to_string(dial_port));
  }

  const auto start = Clock::now();
  const auto deadline = start + Timeouts.Total;
  const auto connect_deadline = std::min(deadline, start + Timeouts.Connect);

  const TSocket socket = Connect(dial_host, dial_port, connect_deadline);
  SendAll(socket, request, deadline);

  TSocketSource source(socket, deadline);
  ReadAnswer(source, body);
}

void TIdHTTP::ReadAnswer(THttpByteSource& source, TMemoryStream& body) {
  response_code_ = -1;
  body_discarded_ = false;
  THttpResponseReader reader(source, Limits);
  try {
    const THttpResponseHead& head = reader.ReadHead();
    response_code_ = head.StatusCode;
    // A redirect is never followed, and a 2xx that names another place is
    // not the tile asked for either.
    const bool accepted = head.StatusCode >= 200 && head.StatusCode <= 299 && !head.HasLocation();
    body_discarded_ = !accepted;
    reader.ReadBody(accepted ? &body : nullptr);
    if (!accepted) throw EHttpProtocolError(head.StatusCode, head.StatusLine);
  } catch (...) {
    response_code_ = reader.Head().StatusCode;
    throw;
  }
}
