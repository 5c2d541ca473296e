// Clients that try to starve or blow up the tile server: idle and crawling
// connections, oversized heads, amplifying ranges.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/FileDescriptor.h"
#include "tests/tileserver/TileServerTestSupport.h"
#include "tools/tileserver/RgbJpeg.h"

using namespace satview;

namespace {

using namespace tileserver;

using namespace tileserver_test;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

using TSocket = std::unique_ptr<TFileDescriptor>;

// A connection to the server from 127.0.0.1, or from another loopback address
// (127.0.0.from) to stand for another client.
TSocket ConnectLoopback(int port, int from = 1) {
  auto sock = std::make_unique<TFileDescriptor>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (from != 1) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
    if (::bind(sock->Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw std::runtime_error("cannot bind a loopback source address");
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock->Get() < 0 || ::connect(sock->Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot connect to the tile server");
  return sock;
}

// True when the server has closed the connection (or reset it) within limit.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  const auto giveUp = TClock::now() + limit;
  char buf[4096];
  while (TClock::now() < giveUp) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return true;
    }
  }
  return false;
}

TEST(TileServerHostile, RangeRequestsGetTheWholeTileOnce) {
  TServerUnderTest server;
  const TRawAnswer plain = RawExchange(server.Port(), MakeRequest("GET", TileKeyPath("tq")));
  ASSERT_EQ(plain.Status, 200);
  ASSERT_EQ(DecodeJpegToRgb(plain.Body).Width, 256);
  std::string manyRanges = "bytes=0-";
  for (int i = 0; i < 2700; ++i) manyRanges += ",0-";
  const std::string ranges[] = {"bytes=0-99",      "bytes=-1",    "bytes=0-0,1-1", "bytes=10-5",
                                "bytes=99999999-", "bytes=0-,0-", manyRanges};
  for (const std::string& range : ranges) {
    SCOPED_TRACE(range.substr(0, 40));
    const std::string request =
        "GET " + TileKeyPath("tq") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + range + "\r\n\r\n";
    const TRawAnswer answer = RawExchange(server.Port(), request);
    EXPECT_EQ(answer.Status, 200) << answer.Head;
    EXPECT_EQ(answer.Body, plain.Body);
    EXPECT_EQ(answer.Head.find("multipart"), std::string::npos) << answer.Head;
    EXPECT_EQ(answer.Head.find("Content-Range"), std::string::npos) << answer.Head;
  }
}

TEST(TileServerHostile, AnswersWhileManyConnectionsIdleOrCrawl) {
  TServerUnderTest server;
  std::vector<TSocket> held;
  // From other addresses, as each address may hold only a few dozen.
  for (int i = 0; i < 50; ++i) held.push_back(ConnectLoopback(server.Port(), 2 + i % 3));
  // Half a request line each: the server must keep waiting for these without
  // holding up anyone else.
  for (int i = 0; i < 16; ++i) {
    held.push_back(ConnectLoopback(server.Port(), 2 + i % 3));
    const std::string part = "GET /kh?n=404&v=9&t=t";
    ASSERT_EQ(::send(held.back()->Get(), part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
  }
  std::this_thread::sleep_for(100ms);
  const auto start = TClock::now();
  const TRawAnswer answer = RawExchange(server.Port(), MakeRequest("GET", TileKeyPath("trs")));
  const auto took = TClock::now() - start;
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(DecodeJpegToRgb(answer.Body).Width, 256);
  // A functional bound, far above the normal few milliseconds: a server that
  // gives each connection a thread would not answer at all here.
  EXPECT_LT(took, 5s);
}

TEST(TileServerHostile, RefusesOversizedHeadsAndKeepsServing) {
  TServerUnderTest server;
  std::string manyLines = "GET " + TileKeyPath("tq") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 100000; ++i) manyLines += "X-A: b\r\n";
  manyLines += "\r\n";
  const std::string longLine = "GET " + TileKeyPath("tq") +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(1 << 20, 'a') +
                               "\r\n\r\n";
  const std::string longTarget = "GET " + TileKeyPath("t" + std::string(100000, 'q')) + " HTTP/1.1\r\n\r\n";
  const struct Row {
    const char* Name;
    const std::string& Request;
  } rows[] = {
      {"100000 header lines", manyLines}, {"a 1 MiB header line", longLine}, {"a 100 KB target", longTarget}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const TRawAnswer answer = RawExchange(server.Port(), row.Request);
    // Refused with a status, or cut off before the answer could be read.
    EXPECT_TRUE(answer.Status == 413 || answer.Status == 414 || answer.Status == 431 || answer.Status == -1)
        << answer.Head;
    EXPECT_TRUE(answer.Body.size() < 1000) << answer.Head;
  }
  EXPECT_EQ(RawExchange(server.Port(), MakeRequest("GET", TileKeyPath("tt"))).Status, 200);
}

// The deadline covers the whole request, head and body: a client that keeps
// trickling bytes is dropped however it spreads them.
TEST(TileServerHostile, DropsAClientThatSendsItsRequestTooSlowly) {
  TServerLimits limits;
  limits.RequestTimeout = 1s;
  limits.IdleTimeout = 60s;
  TServerUnderTest server(limits);
  const std::string slowHead = "GET " + TileKeyPath("tq") + " HTTP/1.1\r\nX-Slow: ";
  const std::string slowBody =
      "POST " + TileKeyPath("tq") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n";
  struct Row {
    const char* Name;
    bool AfterAnAnswer;
    const std::string& Start;
  } rows[] = {{"first request", false, slowHead},
              {"next request on a kept-alive connection", true, slowHead},
              {"a body after a whole head", false, slowBody},
              {"a body on a kept-alive connection", true, slowBody}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const TSocket sock = ConnectLoopback(server.Port());
    if (row.AfterAnAnswer) {
      const std::string request = MakeRequest("HEAD", TileKeyPath("tq"));
      ASSERT_EQ(::send(sock->Get(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
      char buf[4096];
      ASSERT_GT(::recv(sock->Get(), buf, sizeof buf, 0), 0);
    }
    const std::string& start = row.Start;
    ASSERT_EQ(::send(sock->Get(), start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
    // One byte every 100 ms keeps the connection from ever being idle; only
    // the deadline on the whole request ends it. Bounded at 8 s.
    bool closed = false;
    for (int i = 0; i < 80 && !closed; ++i) {
      if (::send(sock->Get(), "a", 1, MSG_NOSIGNAL) != 1) break;
      closed = ClosedWithin(sock->Get(), 100ms);
    }
    EXPECT_TRUE(closed || ClosedWithin(sock->Get(), 5s));
  }
  EXPECT_EQ(RawExchange(server.Port(), MakeRequest("GET", TileKeyPath("tt"))).Status, 200);
}

// HTTP/1.1 connections stay open for the next request, and no answer asks
// to close one that nothing went wrong on.
TEST(TileServerHostile, KeepsHttp11ConnectionsAlive) {
  TServerUnderTest server;
  const std::vector<std::string> requests = {
      MakeRequest("GET", TileKeyPath("tq")), MakeRequest("HEAD", "/tiles/1/0/0.png"),
      MakeRequest("GET", "/nothing"), MakeRequest("GET", "/tiles/2/1/1.png")};
  const std::vector<TRawAnswer> answers =
      RawConversation(server.Port(), {requests[0], requests[2], requests[3]});
  const int want[] = {200, 404, 200};
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i].Status, want[i]) << answers[i].Head;
    EXPECT_EQ(answers[i].Head.find("Connection: close"), std::string::npos) << answers[i].Head;
  }
  const std::vector<TRawAnswer> heads = RawConversation(server.Port(), {requests[1], requests[1]}, true);
  EXPECT_EQ(heads[0].Status, 200);
  EXPECT_EQ(heads[1].Status, 200);
}

// Every well-formed request gets an answer, whatever its query holds: the
// tile, or 414 for a target too long to answer.
TEST(TileServerHostile, AnswersEveryWellFormedRequest) {
  TServerUnderTest server;
  const auto params = [](int count, const std::string& each) {
    std::string query;
    for (int i = 0; i < count; ++i) query += (i ? "&" : "") + each + std::to_string(i) + "=1";
    return query;
  };
  std::string manyEmpty;
  for (int i = 0; i < 4000; ++i) manyEmpty += "&";
  const std::string tile = "/tiles/2/1/1.png";
  const TRawAnswer plain = RawExchange(server.Port(), MakeRequest("GET", tile));
  ASSERT_EQ(plain.Status, 200);
  struct Row {
    const char* Name;
    std::string Target;
    int Status;
  } rows[] = {
      {"500 parameters (4 KB)", tile + "?" + params(500, "a"), 200},
      {"1000 short parameters", tile + "?" + params(1000, ""), 200},
      {"4000 empty parameters", tile + "?" + manyEmpty, 200},
      {"the key route among 600 others", "/kh?" + params(300, "a") + "&n=404&v=9&t=tq&" + params(300, "b"),
       200},
      {"a target just too long", tile + "?" + params(1200, "a"), 414},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const TRawAnswer answer = RawExchange(server.Port(), MakeRequest("GET", row.Target));
    EXPECT_EQ(answer.Status, row.Status) << answer.Head;
    if (row.Status == 200 && row.Target.rfind(tile, 0) == 0) {
      EXPECT_EQ(answer.Body, plain.Body);
    }
  }
  EXPECT_EQ(RawExchange(server.Port(), MakeRequest("GET", rows[3].Target)).Body,
            RawExchange(server.Port(), MakeRequest("GET", TileKeyPath("tq"))).Body);
}

// A head the server will not answer is refused at once with 400 and the
// connection closed: a body on GET or HEAD (without waiting for it), and a
// Host header missing from HTTP/1.1 or given twice.
TEST(TileServerHostile, RefusesBadHeadsAtOnce) {
  TServerLimits limits;
  limits.RequestTimeout = 30s;
  limits.IdleTimeout = 30s;
  TServerUnderTest server(limits);
  const std::string target = TileKeyPath("tq");
  struct Row {
    const char* Name;
    std::string Request;
    int Status;
  } rows[] = {
      {"GET with a body still to come",
       "GET " + target + " HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n", 400},
      {"GET with a whole body", "GET " + target + " HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nabcde",
       400},
      {"HEAD with a body", "HEAD " + target + " HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nabcde", 400},
      {"GET with a chunked body",
       "GET " + target + " HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET " + target + " HTTP/1.1\r\n\r\n", 400},
      {"two Host headers", "GET " + target + " HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"two Host headers in HTTP/1.0", "GET " + target + " HTTP/1.0\r\nHost: a\r\nhost: a\r\n\r\n", 400},
      {"HTTP/1.0 without Host", "GET " + target + " HTTP/1.0\r\n\r\n", 200},
      {"GET with an empty body", "GET " + target + " HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const TSocket sock = ConnectLoopback(server.Port());
    ASSERT_EQ(::send(sock->Get(), row.Request.data(), row.Request.size(), MSG_NOSIGNAL),
              ssize_t(row.Request.size()));
    // The whole answer, and then the end of the connection when refused; far
    // inside the 30 s the server would give the request.
    std::string got;
    char buf[65536];
    const auto giveUp = TClock::now() + 10s;
    while (TClock::now() < giveUp) {
      pollfd p{sock->Get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        if (row.Status == 200 && got.find("\r\n\r\n") != std::string::npos) break;
        continue;
      }
      const ssize_t n = ::recv(sock->Get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 " + std::to_string(row.Status) + " ", 0), 0u) << got.substr(0, 300);
    if (row.Status == 400) {
      EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
      EXPECT_TRUE(ClosedWithin(sock->Get(), 5s));
    }
  }
}

// Clients on other addresses are served while a few addresses hold every
// connection they may: each address is held to its share, and the last
// connections are kept for addresses that hold few.
TEST(TileServerHostile, ManyConnectionsFromFewAddressesStarveNoOther) {
  TServerLimits limits;
  limits.MaxConnections = 40;
  limits.MaxConnectionsPerAddress = 8;
  limits.ReservedConnections = 12;
  limits.FewConnections = 2;
  TServerUnderTest server(limits);
  std::vector<TSocket> held;
  for (int from = 2; from <= 6; ++from)
    for (int i = 0; i < 12; ++i) {
      held.push_back(ConnectLoopback(server.Port(), from));
      const std::string part = "GET /kh?n=404&v=9&t=t";
      ::send(held.back()->Get(), part.data(), part.size(), MSG_NOSIGNAL);
    }
  // Held open by the server: those it took, short of what they asked. The
  // ones it refuses are closed as it comes to them.
  size_t open = held.size();
  for (int tries = 0; tries < 50 && open > 28 + 4; ++tries) {
    std::this_thread::sleep_for(100ms);
    open = 0;
    for (const TSocket& sock : held) {
      char byte;
      const ssize_t n = ::recv(sock->Get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
      open += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  EXPECT_LE(open, 28u + 4u);
  EXPECT_GE(open, 20u);
  const TRawAnswer another = RawConversation(server.Port(), {MakeRequest("GET", TileKeyPath("tr"))}).front();
  EXPECT_EQ(another.Status, 200);
  // And from a seventh address, with its own socket.
  const TSocket seventh = ConnectLoopback(server.Port(), 7);
  const std::string request = MakeRequest("GET", TileKeyPath("ts"));
  ASSERT_EQ(::send(seventh->Get(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  char buf[64];
  EXPECT_EQ(::recv(seventh->Get(), buf, 12, MSG_WAITALL), 12);
  EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 200");
}

}  // namespace
