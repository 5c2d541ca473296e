// Kept connections: which answers leave a connection for the next GET, and
// what happens when the peer drops a kept one.
#include "platform/HttpConnectionPool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Errors.h"
#include "base/FileDescriptor.h"
#include "platform/HttpClient.h"
#include "platform/MemoryStream.h"

using namespace satview;

namespace {

using namespace std::chrono_literals;

// What the server does for the request-th request (0 = first) of one
// connection: the bytes to send, and whether to close after them.
struct TStep {
  std::string bytes;
  bool close = false;
};

// A loopback server that answers any number of requests per connection,
// one connection at a time, each as the script says. It counts connections
// and requests and stops in its destructor.
class TKeepAliveServer {
 public:
  using Script = std::function<TStep(int request)>;

  explicit TKeepAliveServer(Script script) : script_(std::move(script)) {
    listen_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_.Get(), 8) != 0 ||
        ::getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw Exception("test server: cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~TKeepAliveServer() {
    stopping_ = true;
    thread_.join();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/t"; }
  int Connections() const { return connections_; }
  int Requests() const { return requests_; }

 private:
  // Waits up to 50 ms for fd to be readable; false when it is not (yet).
  static bool Readable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 50) > 0;
  }

  void Run() {
    while (!stopping_) {
      if (!Readable(listen_.Get())) continue;
      TFileDescriptor client(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.Valid()) continue;
      ++connections_;
      Serve(client.Get());
    }
  }

  void Serve(int fd) {
    std::string pending;
    for (int request = 0; !stopping_;) {
      const size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        pending.erase(0, end + 4);
        ++requests_;
        const TStep step = script_(request++);
        if (::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0 || step.close) return;
        continue;
      }
      if (!Readable(fd)) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
    }
  }

  Script script_;
  TFileDescriptor listen_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::string BodyOf(const TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

const std::string kKept = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";

// Three GETs in a row, each answered alike, with or without a pool: how many
// connections the server saw. server_closes: the server closes after each
// answer (a body without length must); without it the server holds the
// connection even when its answer says close, so that only the client's
// reading of the answer decides.
TEST(HttpConnectionPool, WhichAnswersKeepTheirConnection) {
  const struct {
    const char* name;
    std::string answer;
    bool server_closes;
    bool pool;
    int status;
    int connections;
  } cases[] = {
      {"HTTP/1.1 with a length, pooled", kKept, false, true, 200, 1},
      {"HTTP/1.1 chunked, pooled",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, true, 200, 1},
      {"a 404 with its body read, pooled", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", false,
       true, 404, 1},
      {"without a pool, as specified", kKept, false, false, 200, 3},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc", false,
       true, 200, 3},
      {"Proxy-Connection: close",
       "HTTP/1.1 200 OK\r\nProxy-Connection: Close\r\nContent-Length: 3\r\n\r\nabc", false, true, 200, 3},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, true, 200, 3},
      {"HTTP/1.0 with keep-alive",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc", false, true, 200, 1},
      {"a body that ends at the close", "HTTP/1.1 200 OK\r\n\r\nabc", true, true, 200, 3},
      {"bytes past the answer", kKept + "xyz", false, true, 200, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKeepAliveServer server([&](int) { return TStep{c.answer, c.server_closes}; });
    THttpConnectionPool pool;
    for (int i = 0; i < 3; ++i) {
      TIdHTTP http;
      if (c.pool) http.Pool = &pool;
      TMemoryStream body;
      try {
        http.Get(server.Url(), body);
      } catch (const EHttpProtocolError&) {
      }
      EXPECT_EQ(http.ResponseCode(), c.status);
      if (c.status == 200) {
        EXPECT_EQ(BodyOf(body), "abc");
      }
    }
    EXPECT_EQ(server.Connections(), c.connections);
    EXPECT_EQ(server.Requests(), 3);
  }
}

// The server drops a kept connection without a word: the next GET finds out
// only when it is sent or when no answer comes, and goes out once more on a
// new connection. A GET that got part of an answer is not sent again.
TEST(HttpConnectionPool, APeerThatDroppedAKeptConnectionCostsOneMoreConnection) {
  const struct {
    const char* name;
    std::function<TStep(int)> script;
    bool second_succeeds;
    int connections;
    int requests;
  } cases[] = {
      {"closed after its first answer",
       [](int) {
         return TStep{kKept, true};
       },
       true, 2, 2},
      {"closed before answering the second request",
       [](int request) {
         return request == 0 ? TStep{kKept, false} : TStep{"", true};
       },
       true, 2, 3},
      {"cut short inside the second answer",
       [](int request) {
         return request == 0 ? TStep{kKept, false} : TStep{"HTTP/1.1 200 OK\r\nContent-Le", true};
       },
       false, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKeepAliveServer server(c.script);
    THttpConnectionPool pool;
    TIdHTTP http;
    http.Pool = &pool;
    TMemoryStream first;
    http.Get(server.Url(), first);
    EXPECT_EQ(BodyOf(first), "abc");
    // Gives the server time to act on its close.
    std::this_thread::sleep_for(100ms);
    TMemoryStream second;
    bool succeeded = true;
    try {
      http.Get(server.Url(), second);
    } catch (const EHttpError&) {
      succeeded = false;
    }
    EXPECT_EQ(succeeded, c.second_succeeds);
    if (c.second_succeeds) {
      EXPECT_EQ(BodyOf(second), "abc");
    }
    EXPECT_EQ(server.Connections(), c.connections);
    EXPECT_EQ(server.Requests(), c.requests);
  }
}

// The steady clock, moved on by a test instead of waited out, so that what
// ages (an idle connection, a spare) ages at once.
class TSkewedClock {
 public:
  std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::now() + skew_.load();
  }
  std::function<std::chrono::steady_clock::time_point()> Function() const {
    return [this] { return Now(); };
  }
  void Advance(std::chrono::milliseconds by) { skew_ = skew_.load() + by; }

 private:
  std::atomic<std::chrono::milliseconds> skew_{0ms};
};

// A connection idle for longer than the pool's bound is not used again.
TEST(HttpConnectionPool, AConnectionIdleTooLongIsNotUsedAgain) {
  TKeepAliveServer server([](int) { return TStep{kKept, false}; });
  TSkewedClock clock;
  // A bound long enough that two GETs in a row fall within it on a loaded
  // machine.
  THttpConnectionPool pool(std::chrono::seconds(2), 32, clock.Function());
  TIdHTTP http;
  http.Pool = &pool;
  TMemoryStream body;
  http.Get(server.Url(), body);
  http.Get(server.Url(), body);
  EXPECT_EQ(server.Connections(), 1);
  clock.Advance(2500ms);
  http.Get(server.Url(), body);
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(pool.Reused(), 1u);
}

// A spare connection opened ahead of a request and left unused past its age
// (the fill it was for was cancelled) makes way for the next one opened
// ahead, instead of leaving that request to connect on its own.
TEST(HttpSpareConnection, AStaleSpareMakesWayForTheNext) {
  TKeepAliveServer server([](int) { return TStep{kKept, false}; });
  TSkewedClock clock;
  // An age long enough that each step below ends well within it on a loaded
  // machine.
  THttpSpareConnection spare(3s, clock.Function());
  TIdHTTP http;
  http.Spare = &spare;
  http.OpenSpare(server.Url(), std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(spare.Holds());
  clock.Advance(3500ms);
  EXPECT_FALSE(spare.Holds());

  // The server serves one connection at a time: it meets the second spare
  // only once the first is closed.
  http.OpenSpare(server.Url(), std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(spare.Holds());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server.Connections() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.Connections(), 2);

  // The request goes over that second spare.
  TMemoryStream body;
  http.Get(server.Url(), body);
  EXPECT_EQ(BodyOf(body), "abc");
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(server.Requests(), 1);
  EXPECT_FALSE(spare.Holds());
}

}  // namespace
