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
#include "platform/HttpRequest.h"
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

const std::string kCommonHeaders = "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

TIdProxyConnectionInfo Proxy(bool basic, const std::string& user, const std::string& password) {
  TIdProxyConnectionInfo proxy;
  proxy.ProxyServer = "127.0.0.1";
  proxy.ProxyPort = 3128;
  proxy.BasicAuthentication = basic;
  proxy.ProxyUsername = user;
  proxy.ProxyPassword = password;
  return proxy;
}

// Proxy settings that still carry credentials, to show that a direct request
// leaves them out.
TIdProxyConnectionInfo Direct() {
  TIdProxyConnectionInfo proxy = Proxy(true, "alice", "s3cret");
  proxy.ProxyServer.clear();
  return proxy;
}

// The request bytes exactly, and nothing else after them.
TEST(HttpRequest, GetRequestBytes) {
  const struct {
    const char* name;
    std::string url;
    TIdProxyConnectionInfo proxy;
    std::string expected;
  } rows[] = {
      {"through the proxy", "http://khm.invalid/kh?n=404&v=9&t=tqs", Proxy(true, "alice", "s3cret"),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=tqs HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"},
      {"empty password keeps the colon", "http://khm.invalid/kh?n=404&v=9&t=t", Proxy(true, "bob", ""),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic Ym9iOg==\r\n\r\n"},
      {"blanks around user and password are trimmed", "http://khm.invalid/kh?n=404&v=9&t=t",
       Proxy(true, " \tcarol  ", " pw\t"),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic Y2Fyb2w6cHc=\r\n\r\n"},
      {"inner blanks stay", "http://khm.invalid/kh?n=404&v=9&t=t", Proxy(true, "x y", "p w"),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic eCB5OnAgdw==\r\n\r\n"},
      {"a colon in the password stays", "http://khm.invalid/kh", Proxy(true, "u", "a:b"),
       "GET http://khm.invalid:80/kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" + kCommonHeaders +
           "Proxy-Authorization: Basic dTphOmI=\r\n\r\n"},
      {"host with a port", "http://khm.invalid:8081/kh?n=404&v=9&t=tr", Proxy(true, "d", ""),
       "GET http://khm.invalid:8081/kh?n=404&v=9&t=tr HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid:8081\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic ZDo=\r\n\r\n"},
      {"host with port 80 written out", "http://khm.invalid:80/kh?n=404&v=9&t=tr", Proxy(true, "d", ""),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=tr HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic ZDo=\r\n\r\n"},
      {"highest port", "http://khm.invalid:65535/kh", Proxy(false, "", ""),
       "GET http://khm.invalid:65535/kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid:65535\r\n" +
           kCommonHeaders + "\r\n"},
      {"proxy without basic authentication", "http://khm.invalid/kh?n=404&v=9&t=t", Proxy(false, "alice", "s3cret"),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" +
           kCommonHeaders + "\r\n"},
      {"IPv6 host keeps its brackets", "http://[::1]:8081/kh?t=t", Proxy(false, "", ""),
       "GET http://[::1]:8081/kh?t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: [::1]:8081\r\n" + kCommonHeaders +
           "\r\n"},
      {"scheme and host as written", "HTTP://KHM.Invalid/kh", Proxy(false, "", ""),
       "GET http://KHM.Invalid:80/kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: KHM.Invalid\r\n" + kCommonHeaders +
           "\r\n"},
      {"no path", "http://khm.invalid", Proxy(false, "", ""),
       "GET http://khm.invalid:80/ HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" + kCommonHeaders +
           "\r\n"},
      {"query without a path", "http://khm.invalid:81?t=t", Proxy(false, "", ""),
       "GET http://khm.invalid:81/?t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid:81\r\n" +
           kCommonHeaders + "\r\n"},
      {"direct: path only, no credentials", "http://127.0.0.1:8081/kh?n=404&v=9&t=tq", Direct(),
       "GET /kh?n=404&v=9&t=tq HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1:8081\r\n" + kCommonHeaders +
           "\r\n"},
      {"direct on port 80", "http://khm.invalid:80/kh", Direct(),
       "GET /kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" + kCommonHeaders + "\r\n"},
      {"direct to IPv6", "http://[::1]/kh", Direct(),
       "GET /kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: [::1]\r\n" + kCommonHeaders + "\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(BuildGetRequest(ParseHttpUrl(row.url), row.proxy), row.expected);
  }
}

TEST(HttpRequest, UserAgentIsAnOption) {
  THttpRequestOptions options;
  EXPECT_EQ(options.UserAgent, "Mozilla/3.0 (compatible; Indy Library)");
  options.UserAgent = "satview/0.1";
  EXPECT_EQ(BuildGetRequest(ParseHttpUrl("http://khm.invalid/kh"), Direct(), options),
            "GET /kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\nAccept: text/html, */*\r\n"
            "User-Agent: satview/0.1\r\n\r\n");
  for (const char* agent : {"a\r\nX-Injected: 1", "a\nb", "\x7f"}) {
    SCOPED_TRACE(agent);
    options.UserAgent = agent;
    EXPECT_THROW(BuildGetRequest(ParseHttpUrl("http://khm.invalid/kh"), Direct(), options), EHttpError);
  }
}

TEST(HttpRequest, ParsesTheUrlsItCanSend) {
  const struct {
    std::string url;
    std::string host;
    std::string dial_host;
    int port;
    std::string path;
  } rows[] = {
      {"http://khm.invalid/kh?n=404&v=9&t=t", "khm.invalid", "khm.invalid", 80, "/kh?n=404&v=9&t=t"},
      {"HtTp://khm.invalid:1/", "khm.invalid", "khm.invalid", 1, "/"},
      {"http://khm.invalid:65535", "khm.invalid", "khm.invalid", 65535, "/"},
      {"http://khm.invalid:00081/a", "khm.invalid", "khm.invalid", 81, "/a"},
      {"http://h?q=/x", "h", "h", 80, "/?q=/x"},
      {"http://[::1]:8080/kh", "[::1]", "::1", 8080, "/kh"},
      {"http://[fe80::1%25eth0]/", "[fe80::1%25eth0]", "fe80::1%25eth0", 80, "/"},
      {"http://127.0.0.1:8081/a:b", "127.0.0.1", "127.0.0.1", 8081, "/a:b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    const THttpUrl url = ParseHttpUrl(row.url);
    EXPECT_EQ(url.Scheme, "http");
    EXPECT_EQ(url.Host, row.host);
    EXPECT_EQ(url.DialHost, row.dial_host);
    EXPECT_EQ(url.Port, row.port);
    EXPECT_EQ(url.PathAndQuery, row.path);
  }
}

TEST(HttpRequest, RefusesUrlsWithTheirMessage) {
  const struct {
    std::string url;
    std::string message;
  } rows[] = {
      {"https://khm.invalid/kh", "Unsupported URL: https://khm.invalid/kh"},
      {"ftp://khm.invalid/", "Unsupported URL: ftp://khm.invalid/"},
      {"http:/", "Unsupported URL: http:/"},
      {"", "Unsupported URL: "},
      {"http://", "No host in URL: http://"},
      {"http:///kh", "No host in URL: http:///kh"},
      {"http://:8080/kh", "No host in URL: http://:8080/kh"},
      {"http://[]:8080/kh", "No host in URL: http://[]:8080/kh"},
      {"http://khm.invalid:0/kh", "Invalid port in URL: http://khm.invalid:0/kh"},
      {"http://khm.invalid:65536/kh", "Invalid port in URL: http://khm.invalid:65536/kh"},
      {"http://khm.invalid:8x/kh", "Invalid port in URL: http://khm.invalid:8x/kh"},
      {"http://khm.invalid:/kh", "Invalid port in URL: http://khm.invalid:/kh"},
      {"http://khm.invalid:-1/kh", "Invalid port in URL: http://khm.invalid:-1/kh"},
      {"http://[::1]:/kh", "Invalid port in URL: http://[::1]:/kh"},
      {"http://user@khm.invalid/kh", "Unsupported URL: http://user@khm.invalid/kh"},
      {"http://[::1/kh", "Invalid host in URL: http://[::1/kh"},
      {"http://[::1]x/kh", "Invalid host in URL: http://[::1]x/kh"},
      {"http://khm.invalid/kh?t=a b", "Invalid character in URL"},
      {"http://khm.invalid/kh\r\nX: 1", "Invalid character in URL"},
      {"http://khm.invalid/kh\t", "Invalid character in URL"},
      {"http://khm.invalid/kh\x7f", "Invalid character in URL"},
      {std::string("http://khm.invalid/kh\0x", 23), "Invalid character in URL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    try {
      ParseHttpUrl(row.url);
      ADD_FAILURE() << "accepted";
    } catch (const EHttpError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

TEST(HttpRequest, Base64FollowsRfc4648) {
  const struct {
    std::string in;
    std::string out;
  } rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0", 1), "AA=="},
      {"\xff", "/w=="},
      {"\xff\xfe", "//4="},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string("\x80\x00\x7f", 3), "gAB/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    EXPECT_EQ(Base64(row.in), row.out);
  }
}

// The bytes the builder makes are the bytes that reach the peer.
TEST(HttpClient, SendsTheRequestBytesUnchanged) {
  ScriptedPeer peer(ScriptedAnswer{kOkAnswer});
  TIdHTTP http;
  http.ProxyParams = Proxy(true, " alice", "s3cret");
  http.ProxyParams.ProxyPort = peer.Port();
  TMemoryStream body;
  http.Get("http://khm.invalid/kh?n=404&v=9&t=tqs", body);
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(BodyOf(body), "abc");
  EXPECT_EQ(peer.Received(0),
            "GET http://khm.invalid:80/kh?n=404&v=9&t=tqs HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n"
            "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n");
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
