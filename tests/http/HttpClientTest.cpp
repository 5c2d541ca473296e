/*
 * Checks the HTTP client from the inside out: the request builder, URL parser and Base64 encoder
 * as plain functions, the resolver against a name server faked on loopback, and TIdHTTP over real
 * loopback sockets. The socket tests point the client at a scripted peer, usually as its proxy,
 * call Get, and then compare the body with the state the client keeps after the call: response
 * code, outcome and last failure. Peers count their connections and keep the bytes they received,
 * which shows what was sent or that nothing was. Time limits are shortened per client so that
 * waits stay brief.
 */
#include "platform/HttpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "base/Errors.h"
#include "platform/HttpRequest.h"
#include "platform/MemoryStream.h"
#include "platform/Resolver.h"
#include "tests/support/Processes.h"
#include "tests/support/ScriptedPeer.h"

using namespace satview;

namespace {

using namespace std::chrono_literals;
using satview::test::ScriptedAnswer;
using satview::test::ScriptedPeer;

// The length matches the three body bytes, so a client can tell that the answer is complete even
// when the peer keeps the connection open.
const std::string kOkAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";

// Takes the length from the stream rather than from a terminator, so zero bytes in a body would be
// compared too.
std::string BodyOf(const TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// In the expected requests these two lines follow Host and come before any credentials or extra
// headers. They hold the default user agent, so a test that changes it has to spell its request
// out.
const std::string kCommonHeaders =
    "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

// The port is a placeholder that suffices for building request text. Tests that connect with these
// settings replace it with the port of their own peer afterwards.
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
  // The empty server name alone makes the request direct; the port, the user and the basic
  // authentication flag all stay set.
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
       "GET http://khm.invalid:80/kh?n=404&v=9&t=tqs HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
       "khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"},
      {"empty password keeps the colon", "http://khm.invalid/kh?n=404&v=9&t=t", Proxy(true, "bob", ""),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
       "khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic Ym9iOg==\r\n\r\n"},
      {"blanks around user and password are trimmed", "http://khm.invalid/kh?n=404&v=9&t=t",
       Proxy(true, " \tcarol  ", " pw\t"),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
       "khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic Y2Fyb2w6cHc=\r\n\r\n"},
      {"inner blanks stay", "http://khm.invalid/kh?n=404&v=9&t=t", Proxy(true, "x y", "p w"),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
       "khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic eCB5OnAgdw==\r\n\r\n"},
      {"a colon in the password stays", "http://khm.invalid/kh", Proxy(true, "u", "a:b"),
       "GET http://khm.invalid:80/kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic dTphOmI=\r\n\r\n"},
      {"host with a port", "http://khm.invalid:8081/kh?n=404&v=9&t=tr", Proxy(true, "d", ""),
       "GET http://khm.invalid:8081/kh?n=404&v=9&t=tr HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
       "khm.invalid:8081\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic ZDo=\r\n\r\n"},
      {"host with port 80 written out", "http://khm.invalid:80/kh?n=404&v=9&t=tr", Proxy(true, "d", ""),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=tr HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
       "khm.invalid\r\n" +
           kCommonHeaders + "Proxy-Authorization: Basic ZDo=\r\n\r\n"},
      {"highest port", "http://khm.invalid:65535/kh", Proxy(false, "", ""),
       "GET http://khm.invalid:65535/kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid:65535\r\n" +
           kCommonHeaders + "\r\n"},
      {"proxy without basic authentication", "http://khm.invalid/kh?n=404&v=9&t=t",
       Proxy(false, "alice", "s3cret"),
       "GET http://khm.invalid:80/kh?n=404&v=9&t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
       "khm.invalid\r\n" +
           kCommonHeaders + "\r\n"},
      {"IPv6 host keeps its brackets", "http://[::1]:8081/kh?t=t", Proxy(false, "", ""),
       "GET http://[::1]:8081/kh?t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: [::1]:8081\r\n" +
           kCommonHeaders + "\r\n"},
      {"scheme and host as written", "HTTP://KHM.Invalid/kh", Proxy(false, "", ""),
       "GET http://KHM.Invalid:80/kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: KHM.Invalid\r\n" +
           kCommonHeaders + "\r\n"},
      {"no path", "http://khm.invalid", Proxy(false, "", ""),
       "GET http://khm.invalid:80/ HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" +
           kCommonHeaders + "\r\n"},
      {"query without a path", "http://khm.invalid:81?t=t", Proxy(false, "", ""),
       "GET http://khm.invalid:81/?t=t HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid:81\r\n" +
           kCommonHeaders + "\r\n"},
      {"direct: path only, no credentials", "http://127.0.0.1:8081/kh?n=404&v=9&t=tq", Direct(),
       "GET /kh?n=404&v=9&t=tq HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1:8081\r\n" +
           kCommonHeaders + "\r\n"},
      {"direct on port 80", "http://khm.invalid:80/kh", Direct(),
       "GET /kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: khm.invalid\r\n" + kCommonHeaders + "\r\n"},
      {"direct to IPv6", "http://[::1]/kh", Direct(),
       "GET /kh HTTP/1.1\r\nContent-Type: text/html\r\nHost: [::1]\r\n" + kCommonHeaders + "\r\n"},
  };
  for (const auto& row : rows) {
    // Adds the row's name to any failure reported in this pass; without it a mismatch in a table
    // would not say which row it came from.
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
  // A line break in the agent would end its header line and let the rest pass as a header of its
  // own. Such values, and other control bytes like 0x7f, are refused with an exception instead of
  // being stripped or escaped.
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
    // The default lets the http rows leave the scheme out. The parser gives it in lower case
    // however the URL spells it, so "HtTp" is expected as "http".
    std::string scheme = "http";
  } rows[] = {
      {"http://khm.invalid/kh?n=404&v=9&t=t", "khm.invalid", "khm.invalid", 80, "/kh?n=404&v=9&t=t"},
      {"HtTp://khm.invalid:1/", "khm.invalid", "khm.invalid", 1, "/"},
      {"http://khm.invalid:65535", "khm.invalid", "khm.invalid", 65535, "/"},
      {"http://khm.invalid:00081/a", "khm.invalid", "khm.invalid", 81, "/a"},
      {"http://h?q=/x", "h", "h", 80, "/?q=/x"},
      {"http://[::1]:8080/kh", "[::1]", "::1", 8080, "/kh"},
      {"http://[fe80::1%25eth0]/", "[fe80::1%25eth0]", "fe80::1%25eth0", 80, "/"},
      {"http://127.0.0.1:8081/a:b", "127.0.0.1", "127.0.0.1", 8081, "/a:b"},
      {"https://tiles.example/1/2/3.png", "tiles.example", "tiles.example", 443, "/1/2/3.png", "https"},
      {"HTTPS://tiles.example:8443?x", "tiles.example", "tiles.example", 8443, "/?x", "https"},
      {"https://[::1]/t", "[::1]", "::1", 443, "/t", "https"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    const THttpUrl url = ParseHttpUrl(row.url);
    EXPECT_EQ(url.Scheme, row.scheme);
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
      {"http://user@khm.invalid/kh", "Unsupported URL: user information in http://khm.invalid/kh"},
      {"http://alice:pw@khm.invalid:81/kh", "Unsupported URL: user information in http://khm.invalid:81/kh"},
      {"ftp://alice:pw@khm.invalid/a@b", "Unsupported URL: ftp://khm.invalid/a@b"},
      {"http://alice:pw@:80/kh", "Unsupported URL: user information in http://:80/kh"},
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
    // The message is compared as well as the type, hence a try block and not EXPECT_THROW. The
    // line after the call is reached only if the URL was accepted.
    try {
      ParseHttpUrl(row.url);
      ADD_FAILURE() << "accepted";
    } catch (const EHttpError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

TEST(HttpRequest, Base64FollowsRfc4648) {
  // The lengths cover each remainder modulo three: one byte left over gives "==", two give "=",
  // none gives no padding. The high bytes show that input is taken as unsigned. For fb ff bf the
  // six-bit groups are 62, 63, 62, 63, which gives "+/+/" and so uses both characters outside
  // letters and digits.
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
    EXPECT_EQ(Base64Encode(row.in), row.out);
  }
}

// The bytes the builder makes are the bytes that reach the peer.
TEST(HttpClient, SendsTheRequestBytesUnchanged) {
  ScriptedPeer peer(ScriptedAnswer{kOkAnswer});
  TIdHTTP http;
  // The blank before the name is trimmed on the way, so the peer is expected to receive the
  // encoding of "alice:s3cret".
  http.ProxyParams = Proxy(true, " alice", "s3cret");
  // Has to come after the assignment above, which sets a port of its own.
  http.ProxyParams.ProxyPort = peer.Port();
  TMemoryStream body;
  http.Get("http://khm.invalid/kh?n=404&v=9&t=tqs", body);
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(BodyOf(body), "abc");
  EXPECT_EQ(peer.Received(0),
            "GET http://khm.invalid:80/kh?n=404&v=9&t=tqs HTTP/1.1\r\nContent-Type: text/html\r\nHost: "
            "khm.invalid\r\n"
            "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n");
}

TEST(HttpClient, RefusesUrlsItCannotSendAsTheyAre) {
  const char* urls[] = {
      "ftp://khm.invalid/",
      "http://",
      "http:///kh",
      "http://khm.invalid:0/kh",
      "http://khm.invalid:65536/kh",
      "http://khm.invalid:8x/kh",
      "http://user@khm.invalid/kh",
      "http://khm.invalid/kh?t=a b",
      "http://khm.invalid/kh\r\nX: 1",
      "http://[::1/kh",
  };
  // One peer serves as the proxy for the whole list, so any URL let through by mistake would have
  // somewhere to connect, and a single count at the end covers them all.
  ScriptedPeer peer(ScriptedAnswer{kOkAnswer});
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    TIdHTTP http;
    http.ProxyParams.ProxyServer = "127.0.0.1";
    http.ProxyParams.ProxyPort = peer.Port();
    TMemoryStream body;
    EXPECT_THROW(http.Get(url, body), EHttpError);
    // The code is -1 as long as no status line has been read, which tells a refusal before sending
    // from an answer with an error status.
    EXPECT_EQ(http.ResponseCode(), -1);
  }
  EXPECT_EQ(peer.Connections(), 0u) << "nothing may be sent for a URL that was refused";
}

// Peers that misbehave over a real socket. Short time limits stand in for the
// real ones so that a silent peer costs a second, not 30.
TEST(HttpClient, MisbehavingPeersEndWithinTheTimeLimit) {
  // The two rows that stop after "abc" of ten promised bytes differ only in how they stop. A peer
  // that closes leaves a short body and no exception, while one that stalls until the limit causes
  // an exception; in both cases the code is 200 and the bytes received stay in the stream. An
  // error status delivers no body, so the "no" of the 404 is dropped. In the trickling row the 17
  // bytes of the status line alone take about 3.4 s at 200 ms each, so the limit of 1.5 s strikes
  // before there is a code.
  const struct {
    const char* name;
    ScriptedAnswer answer;
    bool throws;
    int code;
    std::string body;
  } rows[] = {
      {"never answers", {"", ScriptedAnswer::Then::KeepOpen, true}, true, -1, ""},
      {"answers the head and stalls",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ScriptedAnswer::Then::KeepOpen},
       true,
       200,
       "abc"},
      {"trickles one byte at a time", {kOkAnswer, ScriptedAnswer::Then::Close, false, 200ms}, true, -1, ""},
      {"closes before answering", {"", ScriptedAnswer::Then::Close}, true, -1, ""},
      {"closes inside the status line", {"HTTP/1.1 20", ScriptedAnswer::Then::Close}, true, -1, ""},
      {"closes early inside the body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ScriptedAnswer::Then::Close},
       false,
       200,
       "abc"},
      {"complete answer on an open connection",
       {kOkAnswer, ScriptedAnswer::Then::KeepOpen},
       false,
       200,
       "abc"},
      {"404 on an open connection",
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", ScriptedAnswer::Then::KeepOpen},
       true,
       404,
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(row.answer);
    TIdHTTP http;
    // The first value bounds connecting, the second the whole exchange. They are set per client,
    // so other tests are not affected.
    http.Timeouts = {1000ms, 1500ms};
    http.ProxyParams.ProxyServer = "127.0.0.1";
    http.ProxyParams.ProxyPort = peer.Port();
    TMemoryStream body;
    const auto start = std::chrono::steady_clock::now();
    // Rows that throw and rows that succeed share the checks below, since the code and the body
    // have to be right in both cases.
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
  // Nothing listens on this port, so the kernel refuses the connection at once and the test needs
  // no short time limits.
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
    // Set for the direct row as well, where it has no effect because the proxy's name is empty.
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
  // The port is still zero here, so the kernel picks a free one; getsockname below reads it back
  // for the client.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // With a backlog of zero the queue is as short as the system allows, and since nothing here ever
  // calls accept it never drains.
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because some of these attempts are themselves expected to hang, which would
    // otherwise hold up the test. The sockets stay open until the client is done.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  TIdHTTP http;
  // The two limits lie far apart so that the elapsed time shows which one ended the wait: about
  // 0.3 s for connecting against 20 s in total, with the check at 10 s between them.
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

using TKind = THttpFailure::TKind;

// "{proxy}" in a reason stands for "proxy 127.0.0.1:PORT" of the peer.
std::string WithPeer(std::string text, const std::string& peer) {
  const std::string mark = "{proxy}";
  // The search goes on from the start of the inserted text, so peer must not contain the mark
  // itself, or the loop would not end. A text without the mark, such as a reason that blames the
  // tile server, comes back unchanged.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
    text.replace(at, mark.size(), peer);
  return text;
}

// Gives outcomes as words, so that a failed comparison prints "cut short" against "failed" instead
// of raw enum bytes.
const char* OutcomeName(THttpOutcome outcome) {
  switch (outcome) {
    case THttpOutcome::None:
      return "none";
    case THttpOutcome::Complete:
      return "complete";
    case THttpOutcome::CutShort:
      return "cut short";
    case THttpOutcome::Failed:
      return "failed";
  }
  // Reached only for a value outside the cases above; the switch has no default, which lets the
  // compiler warn when a new enumerator is not handled.
  return "?";
}

// Hostile or broken answers from the peer the client talks to, a proxy here,
// over a real socket: what the caller gets, and why, in words. Short time
// limits stand in for the real ones.
TEST(HttpClient, HostileAnswersFailWithTheirReasonOrDeliverWhatCame) {
  // Only the status line, without the blank line that ends a header. Each row that uses it adds
  // the rest, and two rows send it alone to stop inside the header.
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  std::string header_lines;
  // One line more than the 100 the client accepts, so the row sits just past the limit.
  for (int i = 0; i < 101; ++i) header_lines += "X-Line: " + std::to_string(i) + "\r\n";
  const struct {
    const char* name;
    ScriptedAnswer answer;
    // CutShort needs a status line first. A connection closed or reset after it, in the header or
    // the body, is cut short, while one closed before it has Failed. Timeouts, exceeded limits,
    // unreadable framing and error statuses are Failed too, even where the status was 200.
    THttpOutcome outcome;
    TKind kind;
    // Once the status line is read its code stays, whatever happens later, which is why timeouts
    // and malformed answers can show 200. The rows with -1 never got that far.
    int code;
    // The unchecked row sends 219 bytes at 20 ms each, about 4.4 s in all. The 1.5 s limit ends it
    // partway through the body, at a point that depends on timing.
    std::string body;  // "*": not checked
    // For an error status the reason has to name who answered. An answer with Via was forwarded,
    // so the tile server is named; without Via it is taken as the proxy's own. Two headers
    // overrule Via and point back to the proxy: X-Squid-Error, and Proxy-Status if it carries an
    // error parameter. With only received-status in it the tile server is still named. 401 and 407
    // from the proxy add a hint about the credentials, and a control byte in the phrase is shown
    // as "?".
    std::string reason;
    // True only where not a single byte came back. A peer that sent its status line and then fell
    // silent has timed out as well, but does not count as silent.
    bool silent = false;
  } rows[] = {
      {"200 and 101 header lines",
       {ok + header_lines + "\r\nabc"},
       THttpOutcome::Failed,
       TKind::Limit,
       200,
       "",
       "{proxy}: too many header lines (over 100)"},
      {"200 and a header line over 64 KiB",
       {ok + "X: " + std::string(64 * 1024, 'a') + "\r\n\r\nabc"},
       THttpOutcome::Failed,
       TKind::Limit,
       200,
       "",
       "{proxy}: header line too long (over 64 KiB)"},
      {"status line, then silence",
       {ok, ScriptedAnswer::Then::KeepOpen},
       THttpOutcome::Failed,
       TKind::Timeout,
       200,
       "",
       "{proxy}: timed out after 1.5 s waiting for the answer"},
      {"endless body without a length",
       {ok + "\r\n" + std::string(200, 'x'), ScriptedAnswer::Then::Close, false, 20ms},
       THttpOutcome::Failed,
       TKind::Timeout,
       200,
       "*",
       "{proxy}: timed out after 1.5 s waiting for the answer"},
      {"never answers",
       {"", ScriptedAnswer::Then::KeepOpen, true},
       THttpOutcome::Failed,
       TKind::Timeout,
       -1,
       "",
       "{proxy}: timed out after 1.5 s waiting for the answer",
       true},
      {"unreadable Content-Length",
       {ok + "Content-Length: 3x\r\n\r\nabc"},
       THttpOutcome::Failed,
       TKind::Malformed,
       200,
       "",
       "{proxy}: unreadable Content-Length in the answer"},
      {"unreadable chunk size",
       {ok + "Transfer-Encoding: chunked\r\n\r\n3g\r\nabc\r\n0\r\n\r\n"},
       THttpOutcome::Failed,
       TKind::Malformed,
       200,
       "",
       "{proxy}: malformed chunk size in the answer"},
      {"close after the status line",
       {ok},
       THttpOutcome::CutShort,
       TKind::ClosedEarly,
       200,
       "",
       "{proxy}: the connection was closed inside the header"},
      {"close inside the body",
       {ok + "Content-Length: 10\r\n\r\nabc"},
       THttpOutcome::CutShort,
       TKind::ClosedEarly,
       200,
       "abc",
       "{proxy}: the connection was closed inside the body"},
      {"reset inside the body",
       {ok + "Content-Length: 10\r\n\r\nabc", ScriptedAnswer::Then::Reset},
       THttpOutcome::CutShort,
       TKind::ClosedEarly,
       200,
       "abc",
       "{proxy}: receiving the answer failed (Connection reset by peer)"},
      {"200 with an empty body",
       {ok + "Content-Length: 0\r\n\r\n"},
       THttpOutcome::Complete,
       TKind::None,
       200,
       "",
       ""},
      {"close before answering",
       {""},
       THttpOutcome::Failed,
       TKind::ClosedEarly,
       -1,
       "",
       "{proxy}: the connection was closed before a status line"},
      {"404 from the server, forwarded with Via",
       {"HTTP/1.1 404 Not Found\r\nVia: 1.1 proxy\r\nContent-Length: 2\r\n\r\nno"},
       THttpOutcome::Failed,
       TKind::Status,
       404,
       "",
       "tile server khm.invalid:80 answered 404 Not Found"},
      {"403 of the proxy itself, without Via",
       {"HTTP/1.0 403 Access denied\r\nServer: tinyproxy/1.11.1\r\nConnection: close\r\n\r\n"},
       THttpOutcome::Failed,
       TKind::Status,
       403,
       "",
       "{proxy} answered 403 Access denied"},
      {"500 of the proxy itself, without Via",
       {"HTTP/1.0 500 Unable to connect\r\n\r\n"},
       THttpOutcome::Failed,
       TKind::Status,
       500,
       "",
       "{proxy} answered 500 Unable to connect"},
      {"503 of squid itself, with Via and X-Squid-Error",
       {"HTTP/1.1 503 Service Unavailable\r\nVia: 1.1 squid (squid/5.7)\r\nX-Squid-Error: ERR_CONNECT_FAIL "
        "111\r\n"
        "Content-Length: 2\r\n\r\nno"},
       THttpOutcome::Failed,
       TKind::Status,
       503,
       "",
       "{proxy} answered 503 Service Unavailable"},
      {"502 with a standard Proxy-Status naming an error",
       {"HTTP/1.1 502 Bad Gateway\r\nVia: 1.1 p\r\nProxy-Status: p; error=connection_refused\r\n\r\n"},
       THttpOutcome::Failed,
       TKind::Status,
       502,
       "",
       "{proxy} answered 502 Bad Gateway"},
      {"503 from the server with a Proxy-Status without an error, forwarded with Via",
       {"HTTP/1.1 503 Service Unavailable\r\nVia: 1.1 p\r\nProxy-Status: p; received-status=503\r\n\r\n"},
       THttpOutcome::Failed,
       TKind::Status,
       503,
       "",
       "tile server khm.invalid:80 answered 503 Service Unavailable"},
      {"407 from the proxy",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
       THttpOutcome::Failed,
       TKind::Status,
       407,
       "",
       "{proxy} answered 407 Proxy Authentication Required (check ProxyUsername and ProxyPassword)"},
      {"401 through the proxy",
       {"HTTP/1.0 401 Unauthorized\r\n\r\n"},
       THttpOutcome::Failed,
       TKind::Status,
       401,
       "",
       "{proxy} answered 401 Unauthorized (check ProxyUsername and ProxyPassword)"},
      {"a control byte in the phrase",
       {"HTTP/1.1 502 Bad\x1b[2JGateway\r\nVia: 1.1 proxy\r\n\r\n"},
       THttpOutcome::Failed,
       TKind::Status,
       502,
       "",
       "tile server khm.invalid:80 answered 502 Bad?[2JGateway"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(row.answer);
    TIdHTTP http;
    http.Timeouts = {1000ms, 1500ms};
    // Credentials that are easy to recognise, so that the last two checks of the loop can tell
    // whether either of them found its way into the reason.
    http.ProxyParams = Proxy(true, "alice", "pw-marker-51");
    http.ProxyParams.ProxyPort = peer.Port();
    TMemoryStream body;
    try {
      http.Get("http://khm.invalid/kh?n=404&v=9&t=t", body);
    } catch (const EHttpError& e) {
      // An exception is accepted for any outcome but a complete one, and its text has to be the
      // same as the reason kept in the client, so callers may report either.
      EXPECT_NE(row.outcome, THttpOutcome::Complete) << e.what();
      EXPECT_EQ(std::string(e.what()), http.LastFailure().Reason);
    }
    EXPECT_STREQ(OutcomeName(http.Outcome()), OutcomeName(row.outcome));
    EXPECT_EQ(http.LastFailure().Kind, row.kind);
    EXPECT_EQ(http.ResponseCode(), row.code);
    if (row.body != "*") {
      EXPECT_EQ(BodyOf(body), row.body);
    }
    // The peer's port differs from run to run, so the expected reason is completed here and not in
    // the table.
    EXPECT_EQ(http.LastFailure().Reason, WithPeer(row.reason, "proxy " + peer.HostPort()));
    EXPECT_EQ(http.LastFailure().SilentTimeout, row.silent);
    EXPECT_EQ(http.LastFailure().Reason.find("pw-marker-51"), std::string::npos);
    EXPECT_EQ(http.LastFailure().Reason.find("alice"), std::string::npos);
  }
}

TEST(HttpClient, RefusedConnectionsNameWhoRefused) {
  const uint16_t port = satview::test::FreeLoopbackPort();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  // The reason names the peer that was dialled, not the host in the URL: through a proxy,
  // khm.invalid does not appear at all. The IPv6 row gives its proxy in brackets, and the reason
  // keeps them so that the port can be told from the address.
  const struct {
    const char* name;
    std::string proxy;
    std::string url;
    std::string reason;
    bool from_proxy;
  } rows[] = {
      {"proxy", "127.0.0.1", "http://khm.invalid/kh", "proxy " + where + " refused the connection", true},
      {"tile server", "", "http://" + where + "/kh", "tile server " + where + " refused the connection",
       false},
      {"IPv6 proxy", "[::1]", "http://khm.invalid/kh",
       "proxy [::1]:" + std::to_string(port) + " refused the connection", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TIdHTTP http;
    http.ProxyParams.ProxyServer = row.proxy;
    http.ProxyParams.ProxyPort = port;
    TMemoryStream body;
    EXPECT_THROW(http.Get(row.url, body), EHttpError);
    EXPECT_EQ(http.LastFailure().Kind, TKind::Refused);
    EXPECT_EQ(http.LastFailure().Reason, row.reason);
    EXPECT_EQ(http.LastFailure().FromProxy, row.from_proxy);
    EXPECT_FALSE(http.LastFailure().SilentTimeout);
  }
}

// A peer that used up the whole limit, silent or trickling, is skipped for
// the rest of the fill; one that answered within it, however badly, is asked
// again.
TEST(HttpClient, PeerHealthSkipsPeersThatUsedUpTheLimit) {
  // Both endings follow "skipped: host:port". Which one applies depends on the first request:
  // silent if no byte came, slow if some did but the answer was not finished in time.
  const std::string silent = " did not answer earlier in this fill";
  const std::string slow = " was too slow to answer within the time limit earlier in this fill";
  // Two rows send the same 41 bytes at different speeds. At 400 ms a byte the status line alone
  // needs 6.8 s, past the 4 s limit, so the peer is skipped from then on. At 15 ms the whole
  // answer takes about 0.6 s and the peer is asked again. The 404 row shows that a bad status does
  // not count against a peer.
  const struct {
    const char* name;
    ScriptedAnswer answer;
    bool skipped_next;
    std::string why;
  } rows[] = {
      {"never answers", {"", ScriptedAnswer::Then::KeepOpen, true}, true, silent},
      {"status line, then silence", {"HTTP/1.1 200 OK\r\n", ScriptedAnswer::Then::KeepOpen}, true, slow},
      {"trickles its answer past the limit",
       {kOkAnswer, ScriptedAnswer::Then::Close, false, 400ms},
       true,
       slow},
      {"slow but within the limit", {kOkAnswer, ScriptedAnswer::Then::Close, false, 15ms}, false, ""},
      {"404", {"HTTP/1.1 404 Not Found\r\n\r\n"}, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(row.answer);
    // Lives outside the request loop: each request has a client of its own, so this object is the
    // only thing that carries the verdict from one to the next.
    THttpPeerHealth health;
    for (int request = 0; request < 3; ++request) {
      TIdHTTP http;
      // Limits long enough that the slow row ends well within them on a
      // loaded machine, and a skip well before them.
      http.Timeouts = {3000ms, 4000ms};
      http.PeerHealth = &health;
      http.ProxyParams.ProxyServer = "127.0.0.1";
      http.ProxyParams.ProxyPort = peer.Port();
      TMemoryStream body;
      const auto start = std::chrono::steady_clock::now();
      try {
        http.Get("http://khm.invalid/kh", body);
      } catch (const EHttpError&) {
      }
      // The first request has to reach the peer, as nothing is known about it yet. Only the second
      // and third can be skipped.
      if (request > 0 && row.skipped_next) {
        EXPECT_EQ(http.LastFailure().Kind, TKind::Skipped);
        EXPECT_EQ(http.LastFailure().Reason, "skipped: " + peer.HostPort() + row.why);
        // A request that went out again would use up the whole 4 s limit, so ending below 3 s
        // shows that the client did not wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
      } else {
        EXPECT_NE(http.LastFailure().Kind, TKind::Skipped);
      }
    }
    // Skipped requests open no connection: one in total for a peer that used up the limit, three
    // for one that is asked each time.
    EXPECT_EQ(peer.Connections(), row.skipped_next ? 1u : 3u);
    EXPECT_EQ(health.IsDead(peer.HostPort()), row.skipped_next);
  }
}

// Another fill starts afresh, and a dead proxy does not make a direct server dead.
TEST(HttpClient, PeerHealthIsPerObjectAndPerPeer) {
  ScriptedPeer silent(ScriptedAnswer{"", ScriptedAnswer::Then::KeepOpen, true});
  ScriptedPeer server(ScriptedAnswer{kOkAnswer});
  THttpPeerHealth fill;
  // Makes one request with a new client and returns only the kind of failure. An empty proxy_port
  // means a direct request. The health object belongs to the caller and may be null, in which case
  // nothing is remembered.
  auto get = [](THttpPeerHealth* health, const std::string& proxy_port, const std::string& url) {
    TIdHTTP http;
    http.Timeouts = {500ms, 800ms};
    http.PeerHealth = health;
    if (!proxy_port.empty()) {
      http.ProxyParams.ProxyServer = "127.0.0.1";
      http.ProxyParams.ProxyPort = std::stoi(proxy_port);
    }
    TMemoryStream body;
    try {
      http.Get(url, body);
    } catch (const EHttpError&) {
    }
    return http.LastFailure().Kind;
  };
  const std::string silent_port = std::to_string(silent.Port());
  // The order matters: the first call waits out the limit and marks the proxy, and the second is
  // skipped because of that mark. The direct call after them shares the same health object but
  // talks to another address, so it goes through.
  EXPECT_EQ(get(&fill, silent_port, "http://khm.invalid/kh"), TKind::Timeout);
  EXPECT_EQ(get(&fill, silent_port, "http://khm.invalid/kh"), TKind::Skipped);
  EXPECT_EQ(get(&fill, "", "http://" + server.HostPort() + "/kh"), TKind::None);
  THttpPeerHealth next_fill;
  EXPECT_EQ(get(&next_fill, silent_port, "http://khm.invalid/kh"), TKind::Timeout);
  // Without a health object the peer is asked again and the full wait is paid, although two fills
  // have already found it silent.
  EXPECT_EQ(get(nullptr, silent_port, "http://khm.invalid/kh"), TKind::Timeout);
  // Three of the four calls to the silent peer connected: the first of each fill and the one
  // without a health object. The skipped one did not.
  EXPECT_EQ(silent.Connections(), 3u);
}

TEST(HttpClient, ExtraHeadersFollowTheFixedOnesAndAnswerHeadersAreReadable) {
  ScriptedPeer peer(ScriptedAnswer{
      "HTTP/1.1 304 Not Modified\r\nETag: \"v2\"\r\nlast-modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n"
      "Cache-Control: max-age=60\r\n\r\n"});
  TIdHTTP http;
  http.RequestOptions.ExtraHeaders = {{"If-None-Match", "\"v1\""},
                                      {"If-Modified-Since", "Mon, 14 Dec 2026 10:00:00 GMT"}};
  TMemoryStream body;
  // A 304 is thrown like any other status failure, so a caller that sends conditional headers has
  // to catch it and look at the code. The answer's headers stay readable after the exception.
  EXPECT_THROW(http.Get("http://" + peer.HostPort() + "/tiles/1/0/0.png", body), EHttpProtocolError);
  EXPECT_EQ(http.ResponseCode(), 304);
  EXPECT_EQ(http.Outcome(), THttpOutcome::Failed);
  EXPECT_EQ(http.LastFailure().Kind, TKind::Status);
  EXPECT_EQ(http.LastFailure().Reason, "tile server " + peer.HostPort() + " answered 304 Not Modified");
  // Header names are matched without regard to case: "etag" finds "ETag", and "Last-Modified"
  // finds the line sent in lower case. An absent header gives null, hence the ASSERT before each
  // dereference.
  ASSERT_NE(http.ResponseHeader("etag"), nullptr);
  EXPECT_EQ(*http.ResponseHeader("etag"), "\"v2\"");
  ASSERT_NE(http.ResponseHeader("Last-Modified"), nullptr);
  EXPECT_EQ(*http.ResponseHeader("Last-Modified"), "Tue, 15 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(http.ResponseHeader("Expires"), nullptr);
  EXPECT_EQ(http.ResponseHeaders().size(), 3u);
  EXPECT_EQ(peer.Received(0),
            "GET /tiles/1/0/0.png HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + peer.HostPort() + "\r\n" +
                kCommonHeaders +
                "If-None-Match: \"v1\"\r\nIf-Modified-Since: Mon, 14 Dec 2026 10:00:00 GMT\r\n\r\n");

  // A new Get forgets the last answer's headers.
  ScriptedPeer none(ScriptedAnswer{"", ScriptedAnswer::Then::Close});
  // The same client is used again on purpose of this check: the new peer closes without sending
  // anything, so headers still present now could only be those of the 304.
  EXPECT_THROW(http.Get("http://" + none.HostPort() + "/", body), EHttpError);
  EXPECT_TRUE(http.ResponseHeaders().empty());
}

TEST(HttpRequest, ExtraHeadersThatCouldSplitTheRequestAreRefused) {
  // A name may not be empty or contain a blank, a colon or a line break, and a value may not
  // contain a line break or a zero byte. Each could change where one header ends and the next
  // begins. The last value passes its length, 3, because the text would otherwise end at the zero
  // byte.
  const struct {
    std::string name;
    std::string value;
  } rows[] = {
      {"", "x"},
      {"If None", "x"},
      {"If-None-Match:", "x"},
      {"X\r\nInjected", "1"},
      {"X", "a\r\nInjected: 1"},
      {"X", "a\nb"},
      {"X", std::string("a\0b", 3)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + "|" + row.value);
    THttpRequestOptions options;
    options.ExtraHeaders = {{row.name, row.value}};
    EXPECT_THROW(BuildGetRequest(ParseHttpUrl("http://khm.invalid/kh"), Direct(), options), EHttpError);
  }
}

// Inside a tunnel the request is a direct one: the proxy never sees it.
TEST(HttpRequest, HttpsRequestsAreWrittenForTheTunnel) {
  // Proxy settings leave no trace here: the request line has the path only, and the credentials
  // are not added. The port left out of Host follows the scheme, so for https it is 443 that
  // disappears, while 80 is written as "tiles.example:80".
  const struct {
    const char* name;
    std::string url;
    TIdProxyConnectionInfo proxy;
    std::string expected;
  } rows[] = {
      {"through the proxy: path only, no credentials", "https://tiles.example/3/1/2.png",
       Proxy(true, "alice", "s3cret"),
       "GET /3/1/2.png HTTP/1.1\r\nContent-Type: text/html\r\nHost: tiles.example\r\n" + kCommonHeaders +
           "\r\n"},
      {"port 443 written out", "https://tiles.example:443/t", Direct(),
       "GET /t HTTP/1.1\r\nContent-Type: text/html\r\nHost: tiles.example\r\n" + kCommonHeaders + "\r\n"},
      {"port 80 is not the default of https", "https://tiles.example:80/t", Direct(),
       "GET /t HTTP/1.1\r\nContent-Type: text/html\r\nHost: tiles.example:80\r\n" + kCommonHeaders + "\r\n"},
      {"other port", "https://[::1]:8443/t", Proxy(true, "a", "b"),
       "GET /t HTTP/1.1\r\nContent-Type: text/html\r\nHost: [::1]:8443\r\n" + kCommonHeaders + "\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(BuildGetRequest(ParseHttpUrl(row.url), row.proxy), row.expected);
  }
}

// HTTPS is libcurl's: this client refuses it before it connects anywhere,
// straight or through the proxy, so that no tunnel is ever opened by it.
TEST(HttpClient, HttpsIsRefusedBeforeAnythingIsSent) {
  for (const bool proxied : {false, true}) {
    SCOPED_TRACE(proxied ? "through the proxy" : "straight");
    // The peer stands ready to agree to a tunnel, so a client that tried to open one would get its
    // way and show up in the connection count.
    ScriptedPeer peer(ScriptedAnswer{"HTTP/1.1 200 Connection established\r\n\r\n"});
    TIdHTTP http;
    // Without a proxy the peer's own address goes into the URL instead, so both passes have a live
    // listener that could be reached.
    if (proxied) {
      http.ProxyParams = Proxy(true, "alice", "s3cret");
      http.ProxyParams.ProxyPort = peer.Port();
    }
    TMemoryStream body;
    EXPECT_THROW(
        http.Get(proxied ? "https://tiles.example:8443/1/2/3.png" : "https://" + peer.HostPort() + "/1.png",
                 body),
        EHttpError);
    EXPECT_EQ(http.LastFailure().Kind, TKind::InvalidRequest);
    EXPECT_EQ(http.LastFailure().Reason, "Unsupported URL: https is not spoken here");
    EXPECT_EQ(peer.Connections(), 0u);
  }
}

// A name server on loopback: answers "no such name" to every query, or never
// answers at all. Stops in its destructor.
class FakeNameServer {
 public:
  // Binds to a port the kernel chooses and starts the thread last, since Run uses the socket.
  // Address is therefore valid as soon as the object exists, and a query sent before the thread
  // first reads waits in the socket's buffer.
  explicit FakeNameServer(bool answers) : answers_(answers) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Receiving gives up after 100 ms so that Run gets back to testing stop_. With no such limit
    // the destructor would wait in join for a query that may never come.
    timeval tick{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeNameServer() {
    // The order is needed: the flag lets the thread leave its loop, join waits for that, and only
    // then may the socket it reads from be closed.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Counts queries that get no answer too, so a test can show that a silent server was really
  // asked.
  int Queries() const { return queries_; }

 private:
  void Run() {
    while (!stop_) {
      uint8_t query[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
      // Covers both the timeout, where the result is -1, and a packet shorter than the 12-byte DNS
      // header.
      if (n < 12) continue;
      ++queries_;
      if (!answers_) continue;
      // The question ends after its name's labels and four bytes of type and class.
      size_t end = 12;
      while (end < static_cast<size_t>(n) && query[end] != 0) end += query[end] + 1;
      // Steps over the zero byte that ends the name and the two bytes each of type and class. For
      // "tiles.test" the labels take 6 and 5 bytes after the header, so end goes from 12 to 23 and
      // then to 28.
      end += 5;
      // A label length can point past the data received, and the copy below must not read beyond
      // it.
      if (end > static_cast<size_t>(n)) continue;
      uint8_t answer[512];
      // The header and question go back as they came. The identifier in the first two bytes has to
      // match, or the resolver would not take this as the answer to its query.
      std::copy(query, query + end, answer);
      answer[2] = 0x81;  // an answer to a recursive query
      answer[3] = 0x83;  // recursion available, NXDOMAIN
      // Clears the counts of answer, authority and additional records. Only the question is sent
      // back, so a count left over from the query would announce records that are not there.
      for (int i = 6; i < 12; ++i) answer[i] = 0;
      ::sendto(fd_, answer, end, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  bool answers_;
  int fd_ = -1;
  uint16_t port_ = 0;
  // Atomic, like the counter below, because the test's thread and the server's thread both use it
  // without a lock.
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

TEST(Resolver, NamesAndAddressesWithinTheBound) {
  FakeNameServer nxdomain(true);
  FakeNameServer silent(false);
  // The literals and localhost are paired with the silent server on purpose of the check: asking
  // it would end in a timeout, so success shows that the lookup needed no name server. The
  // .invalid rows work the same way, expecting NotFound at once where a query could only give
  // TimedOut.
  const struct {
    const char* name;
    std::string host;
    const FakeNameServer* server;
    std::chrono::milliseconds bound;
    std::string error;  // empty: resolves to 127.0.0.1 or ::1
    EResolveError::TKind kind = EResolveError::TKind::Failed;
  } rows[] = {
      {"IPv4 literal, no server asked", "127.0.0.1", &silent, 1000ms, ""},
      {"IPv6 literal", "::1", &silent, 1000ms, ""},
      {"localhost from the hosts file", "localhost", &silent, 1000ms, ""},
      {"unknown name", "no-such-host.test", &nxdomain, 5000ms, "cannot resolve no-such-host.test",
       EResolveError::TKind::NotFound},
      {"name servers that never answer", "tiles.test", &silent, 700ms,
       "resolving tiles.test timed out after 0.7 s", EResolveError::TKind::TimedOut},
      // Names under .invalid never exist: known without asking, even when
      // the servers would never answer.
      {"a name under .invalid", "tiles.invalid", &silent, 700ms, "cannot resolve tiles.invalid",
       EResolveError::TKind::NotFound},
      {".invalid itself, any case, trailing dot", "INVALID.", &silent, 700ms, "cannot resolve INVALID.",
       EResolveError::TKind::NotFound},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto start = std::chrono::steady_clock::now();
    try {
      // The bound is passed as a point in time, not a duration, so it runs from the start taken
      // above.
      const auto addresses = ResolveHost(row.host, 8081, start + row.bound, {row.server->Address()});
      // Reached only if the name resolved, so a row that expects an error fails here, showing the
      // message that did not come.
      EXPECT_EQ(row.error, "");
      ASSERT_FALSE(addresses.empty());
      const auto& first = addresses.front();
      // Which family comes first for localhost depends on the hosts file, so either loopback
      // address is accepted. The port given to ResolveHost is expected in the address already, in
      // network byte order.
      if (first.Family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&first.Address);
        EXPECT_EQ(ntohl(v4->sin_addr.s_addr), INADDR_LOOPBACK);
        EXPECT_EQ(ntohs(v4->sin_port), 8081);
      } else {
        ASSERT_EQ(first.Family, AF_INET6);
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&first.Address);
        EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr));
        EXPECT_EQ(ntohs(v6->sin6_port), 8081);
      }
    } catch (const EResolveError& e) {
      EXPECT_EQ(std::string(e.what()), row.error);
      EXPECT_EQ(e.Kind(), row.kind);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // One second of slack allows for a loaded machine; the timeout row still has to end far sooner
    // than a resolver's usual retries would.
    EXPECT_LT(took, row.bound + 1s);
  }
  // These counts show that the failures came from the fake servers and not from a lookup that
  // never left the process.
  EXPECT_GE(nxdomain.Queries(), 1);
  EXPECT_GE(silent.Queries(), 1) << "the silent server was never asked";
}

// A cancel ends the exchange soon, long before its time limits, wherever it
// waits: for a name server that never answers (the resolver's channel is
// then destroyed with the lookup still running), or for a server that never
// answers. A cancelled peer is not remembered as a silent one.
TEST(HttpClient, ACancelEndsEveryWaitSoon) {
  FakeNameServer silentNames(false);
  ScriptedPeer silentServer(ScriptedAnswer{"", ScriptedAnswer::Then::KeepOpen, true});
  const struct {
    const char* name;
    std::string url;
    std::vector<std::string> nameServers;
  } rows[] = {
      {"resolving the name", "http://tiles.test/kh?n=404&v=9&t=t", {silentNames.Address()}},
      {"waiting for the answer", "http://" + silentServer.HostPort() + "/kh?n=404&v=9&t=t", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    THttpPeerHealth peers;
    TIdHTTP http;
    // Limits of a minute on both stages, against a cancel after 0.3 s and a check at 20 s, so only
    // the cancel can explain an early end.
    http.Timeouts = {60s, 60s};
    http.NameServers = row.nameServers;
    http.PeerHealth = &peers;
    std::stop_source stop;
    http.Cancel = stop.get_token();
    // Get blocks this thread, so the stop has to be requested from another one, after a pause that
    // lets the client reach its wait.
    std::thread canceller([&] {
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    TMemoryStream body;
    EXPECT_THROW(http.Get(row.url, body), EHttpError);
    const auto took = std::chrono::steady_clock::now() - start;
    // The thread refers to the stop source by reference, so it has to finish before that goes out
    // of scope at the end of the pass.
    canceller.join();
    EXPECT_LT(took, 20s);
    EXPECT_EQ(http.Outcome(), THttpOutcome::Failed);
    // A cancel says nothing about the peer. If it were recorded as silence, the next request that
    // shares the health object would skip a server that may be fine.
    EXPECT_FALSE(http.LastFailure().SilentTimeout);
    EXPECT_FALSE(peers.IsDead(silentServer.HostPort()));
  }
  EXPECT_GE(silentNames.Queries(), 1);
}

// Resolution counts against the connect limit and its failure names the peer.
TEST(HttpClient, NameResolutionFailuresAreReasons) {
  FakeNameServer nxdomain(true);
  FakeNameServer silent(false);
  // With a proxy set it is the proxy's name that is resolved, and the tile server's host plays no
  // part. The peer is named with its port even where the URL has none, as in "tiles.test:80". A
  // server that says the name does not exist gives Resolve, one that says nothing gives Timeout.
  const struct {
    const char* name;
    const FakeNameServer* server;
    std::string proxy;
    std::string url;
    TKind kind;
    std::string reason;
  } rows[] = {
      {"unknown proxy", &nxdomain, "proxy.test", "http://khm.invalid/kh", TKind::Resolve,
       "proxy proxy.test:3128: cannot resolve proxy.test"},
      {"unknown tile server", &nxdomain, "", "http://tiles.test:8080/kh", TKind::Resolve,
       "tile server tiles.test:8080: cannot resolve tiles.test"},
      {"silent name servers", &silent, "", "http://tiles.test/1/2/3.png", TKind::Timeout,
       "tile server tiles.test:80: timed out after 0.6 s resolving tiles.test"},
      {"a tile server under .invalid", &silent, "", "http://tiles.invalid:8080/kh", TKind::Resolve,
       "tile server tiles.invalid:8080: cannot resolve tiles.invalid"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TIdHTTP http;
    // The reason for the silent servers reads "0.6 s", which is the connect limit: a lookup uses
    // up that time and not the 5 s allowed in total. The check at 2 s below lies between the two.
    http.Timeouts = {600ms, 5000ms};
    http.NameServers = {row.server->Address()};
    http.ProxyParams.ProxyServer = row.proxy;
    http.ProxyParams.ProxyPort = 3128;
    TMemoryStream body;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(http.Get(row.url, body), EHttpError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(http.LastFailure().Kind, row.kind);
    EXPECT_EQ(http.LastFailure().Reason, row.reason);
  }
}

}  // namespace
