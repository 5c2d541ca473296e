#include "platform/HttpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/MemoryStream.h"
#include "tests/support/Processes.h"
#include "tests/support/ScriptedPeer.h"

namespace {

using namespace std::chrono_literals;
using satview::test::ScriptedAnswer;
using satview::test::ScriptedPeer;

const std::string kOkAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";

std::string BodyOf(const TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// The request goes on the wire exactly as below, and nothing else follows it.
TEST(HttpClient, SendsExactlyTheRequestBytes) {
  ScriptedPeer peer(ScriptedAnswer{kOkAnswer});
  const std::string direct = "http://" + peer.HostPort() + "/kh?n=404&v=9&t=tq";
  const std::string common = "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  const struct {
    const char* name;
    std::string url;
    bool through_proxy;
    bool basic;
    std::string user;
    std::string password;
    std::string expected;
  } rows[] = {
      {"through the proxy", "http://khm.invalid/kh?n=404&v=9&t=tqs", true, true, "alice", "s3cret",
       "GET http://khm.invalid:80/kh?n=404&v=9&t=tqs HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" + common +
           "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"},
      {"empty password keeps the colon", "http://khm.invalid/kh?n=404&v=9&t=t", true, true, "bob", "",
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" + common +
           "Proxy-Authorization: Basic Ym9iOg==\r\n\r\n"},
      {"blanks around user and password are trimmed", "http://khm.invalid/kh?n=404&v=9&t=t", true, true, " \tcarol  ", " pw\t",
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" + common +
           "Proxy-Authorization: Basic Y2Fyb2w6cHc=\r\n\r\n"},
      {"inner blanks stay", "http://khm.invalid/kh?n=404&v=9&t=t", true, true, "x y", "p w",
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" + common +
           "Proxy-Authorization: Basic eCB5OnAgdw==\r\n\r\n"},
      {"host with a port", "http://khm.invalid:8081/kh?n=404&v=9&t=tr", true, true, "d", "",
       "GET http://khm.invalid:8081/kh?n=404&v=9&t=tr HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid:8081\r\n" +
           common + "Proxy-Authorization: Basic ZDo=\r\n\r\n"},
      {"host with port 80 written out", "http://khm.invalid:80/kh?n=404&v=9&t=tr", true, true, "d", "",
       "GET http://khm.invalid:80/kh?n=404&v=9&t=tr HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" + common +
           "Proxy-Authorization: Basic ZDo=\r\n\r\n"},
      {"proxy without basic authentication", "http://khm.invalid/kh?n=404&v=9&t=t", true, false, "alice", "s3cret",
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" + common +
           "\r\n"},
      {"direct: path only, no credentials", direct, false, true, "alice", "s3cret",
       "GET /kh?n=404&v=9&t=tq HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + peer.HostPort() + "\r\n" + common + "\r\n"},
  };
  size_t connection = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TIdHTTP http;
    http.ProxyParams.ProxyPort = row.through_proxy ? peer.Port() : 8080;
    http.ProxyParams.ProxyServer = row.through_proxy ? "127.0.0.1" : "";
    http.ProxyParams.BasicAuthentication = row.basic;
    http.ProxyParams.ProxyUsername = row.user;
    http.ProxyParams.ProxyPassword = row.password;
    TMemoryStream body;
    http.Get(row.url, body);
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(BodyOf(body), "abc");
    EXPECT_EQ(peer.Received(connection++), row.expected);
  }
}

TEST(HttpClient, RefusesUrlsItCannotSendAsTheyAre) {
  const char* urls[] = {
      "https://khm.invalid/kh",         "ftp://khm.invalid/",          "http://",
      "http:///kh",                     "http://khm.invalid:0/kh",     "http://khm.invalid:65536/kh",
      "http://khm.invalid:8x/kh",       "http://user@khm.invalid/kh",  "http://khm.invalid/kh?t=a b",
      "http://khm.invalid/kh\r\nX: 1",  "http://[::1/kh",
  };
  ScriptedPeer peer(ScriptedAnswer{kOkAnswer});
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    TIdHTTP http;
    http.ProxyParams.ProxyServer = "127.0.0.1";
    http.ProxyParams.ProxyPort = peer.Port();
    TMemoryStream body;
    EXPECT_THROW(http.Get(url, body), EHttpError);
    EXPECT_EQ(http.ResponseCode(), -1);
  }
  EXPECT_EQ(peer.Connections(), 0u) << "nothing may be sent for a URL that was refused";
}

// Peers that misbehave over a real socket. Short time limits stand in for the
// real ones so that a silent peer costs a second, not 30.
TEST(HttpClient, MisbehavingPeersEndWithinTheTimeLimit) {
  const struct {
    const char* name;
    ScriptedAnswer answer;
    bool throws;
    int code;
    std::string body;
  } rows[] = {
      {"never answers", {"", ScriptedAnswer::Then::KeepOpen, true}, true, -1, ""},
      {"answers the head and stalls", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ScriptedAnswer::Then::KeepOpen},
       true, 200, "abc"},
      {"trickles one byte at a time", {kOkAnswer, ScriptedAnswer::Then::Close, false, 200ms}, true, -1, ""},
      {"closes before answering", {"", ScriptedAnswer::Then::Close}, true, -1, ""},
      {"closes inside the status line", {"HTTP/1.1 20", ScriptedAnswer::Then::Close}, true, -1, ""},
      {"closes early inside the body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ScriptedAnswer::Then::Close},
       false, 200, "abc"},
      {"complete answer on an open connection", {kOkAnswer, ScriptedAnswer::Then::KeepOpen}, false, 200, "abc"},
      {"404 on an open connection", {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", ScriptedAnswer::Then::KeepOpen},
       true, 404, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(row.answer);
    TIdHTTP http;
    http.Timeouts = {1000ms, 1500ms};
    http.ProxyParams.ProxyServer = "127.0.0.1";
    http.ProxyParams.ProxyPort = peer.Port();
    TMemoryStream body;
    const auto start = std::chrono::steady_clock::now();
    bool threw = false;
    try {
      http.Get("http://khm.invalid/kh?n=404&v=9&t=t", body);
    } catch (const EHttpError&) {
      threw = true;
    }
    // Far below the real 30 s limit: the short limit, not the default, applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(threw, row.throws);
    EXPECT_EQ(http.ResponseCode(), row.code);
    EXPECT_EQ(BodyOf(body), row.body);
  }
}

TEST(HttpClient, ConnectionRefusedIsAnError) {
  const uint16_t port = satview::test::FreeLoopbackPort();
  const struct {
    const char* name;
    std::string proxy;
    std::string url;
  } rows[] = {
      {"proxy", "127.0.0.1", "http://khm.invalid/kh"},
      {"direct", "", "http://127.0.0.1:" + std::to_string(port) + "/kh"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TIdHTTP http;
    http.ProxyParams.ProxyServer = row.proxy;
    http.ProxyParams.ProxyPort = port;
    TMemoryStream body;
    EXPECT_THROW(http.Get(row.url, body), EHttpError);
    EXPECT_EQ(http.ResponseCode(), -1);
  }
}

// A listener whose accept queue is full drops further connection attempts, so
// connecting to it hangs: the connect limit, shorter than the total one, ends it.
TEST(HttpClient, ConnectingIsBoundedByItsOwnLimit) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  TIdHTTP http;
  http.Timeouts = {300ms, 20000ms};
  http.ProxyParams.ProxyServer = "127.0.0.1";
  http.ProxyParams.ProxyPort = ntohs(address.sin_port);
  TMemoryStream body;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(http.Get("http://khm.invalid/kh", body), EHttpError);
  // Well under the 20 s total limit: the connect limit ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(http.ResponseCode(), -1);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

}  // namespace
