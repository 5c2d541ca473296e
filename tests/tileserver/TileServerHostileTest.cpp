// Clients that try to starve or blow up the tile server: idle and crawling
// connections, oversized heads, amplifying ranges.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/FileDescriptor.h"
#include "tests/tileserver/TileServerTestSupport.h"
#include "tools/tileserver/JpegCodec.h"

using namespace satview;

namespace {

using namespace tileserver_test;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

using TSocket = std::unique_ptr<TFileDescriptor>;

TSocket ConnectLoopback(int port) {
  auto sock = std::make_unique<TFileDescriptor>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  ASSERT_EQ(DecodeJpeg(plain.Body).Width, 256);
  std::string manyRanges = "bytes=0-";
  for (int i = 0; i < 2700; ++i) manyRanges += ",0-";
  const std::string ranges[] = {"bytes=0-99", "bytes=-1", "bytes=0-0,1-1", "bytes=10-5", "bytes=99999999-",
                                "bytes=0-,0-", manyRanges};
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
  for (int i = 0; i < 50; ++i) held.push_back(ConnectLoopback(server.Port()));
  // Half a request line each: the server must keep waiting for these without
  // holding up anyone else.
  for (int i = 0; i < 16; ++i) {
    held.push_back(ConnectLoopback(server.Port()));
    const std::string part = "GET /kh?n=404&v=9&t=t";
    ASSERT_EQ(::send(held.back()->Get(), part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
  }
  std::this_thread::sleep_for(100ms);
  const auto start = TClock::now();
  const TRawAnswer answer = RawExchange(server.Port(), MakeRequest("GET", TileKeyPath("trs")));
  const auto took = TClock::now() - start;
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(DecodeJpeg(answer.Body).Width, 256);
  // A functional bound, far above the normal few milliseconds: a server that
  // gives each connection a thread would not answer at all here.
  EXPECT_LT(took, 5s);
}

TEST(TileServerHostile, RefusesOversizedHeadsAndKeepsServing) {
  TServerUnderTest server;
  std::string manyLines = "GET " + TileKeyPath("tq") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 100000; ++i) manyLines += "X-A: b\r\n";
  manyLines += "\r\n";
  const std::string longLine =
      "GET " + TileKeyPath("tq") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(1 << 20, 'a') + "\r\n\r\n";
  const std::string longTarget = "GET " + TileKeyPath("t" + std::string(100000, 'q')) + " HTTP/1.1\r\n\r\n";
  const struct Row {
    const char* Name;
    const std::string& Request;
  } rows[] = {{"100000 header lines", manyLines}, {"a 1 MiB header line", longLine}, {"a 100 KB target", longTarget}};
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

TEST(TileServerHostile, DropsAClientThatSendsItsHeadTooSlowly) {
  TServerLimits limits;
  limits.HeaderTimeout = 1s;
  limits.IdleTimeout = 60s;
  TServerUnderTest server(limits);
  struct Row {
    const char* Name;
    bool AfterAnAnswer;
  } rows[] = {{"first request", false}, {"next request on a kept-alive connection", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const TSocket sock = ConnectLoopback(server.Port());
    if (row.AfterAnAnswer) {
      const std::string request = MakeRequest("HEAD", TileKeyPath("tq"));
      ASSERT_EQ(::send(sock->Get(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
      char buf[4096];
      ASSERT_GT(::recv(sock->Get(), buf, sizeof buf, 0), 0);
    }
    const std::string start = "GET " + TileKeyPath("tq") + " HTTP/1.1\r\nX-Slow: ";
    ASSERT_EQ(::send(sock->Get(), start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
    // One byte every 100 ms keeps the connection from ever being idle; only
    // the deadline on the whole head ends it. Bounded at 8 s.
    bool closed = false;
    for (int i = 0; i < 80 && !closed; ++i) {
      if (::send(sock->Get(), "a", 1, MSG_NOSIGNAL) != 1) break;
      closed = ClosedWithin(sock->Get(), 100ms);
    }
    EXPECT_TRUE(closed || ClosedWithin(sock->Get(), 100ms));
  }
  EXPECT_EQ(RawExchange(server.Port(), MakeRequest("GET", TileKeyPath("tt"))).Status, 200);
}

}  // namespace
