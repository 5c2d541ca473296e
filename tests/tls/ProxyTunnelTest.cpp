/*
 * Checks, without any network, the bytes a client sends to open a proxy tunnel and the Base64
 * encoding that its credentials need. Each test runs a table of inputs against exact expected
 * text. The encoder is tested first and on its own, because the refusal test later uses it to
 * build the encoded secret that must not turn up in an error message.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Base64.h"
#include "base/Errors.h"
#include "platform/ProxyTunnel.h"

using namespace satview;

namespace {

TEST(Base64, StandardAlphabetAndPadding) {
  const struct {
    // A std::string with an explicit length keeps zero bytes: the last row is two of them, giving
    // AAA=. The bytes FB FF BF split into the six-bit values 62, 63, 62, 63 and so reach both
    // symbols of the alphabet, as +/+/.
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Base64Encode(c.in), c.out);
  }
}

TEST(ProxyTunnel, ConnectRequestBytes) {
  const struct {
    const char* name;
    const char* host;
    int port;
    // When this is false the user and password are ignored, even if given, and no
    // Proxy-Authorization line is written.
    bool auth;
    const char* user;
    const char* password;
    const char* request;
  } cases[] = {
      {"name with credentials", "tiles.example", 443, true, "alice", "s3cret",
       "CONNECT tiles.example:443 HTTP/1.1\r\nHost: tiles.example:443\r\n"
       "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"},
      {"credentials trimmed", "h", 8443, true, "  alice\t", " s3cret  ",
       "CONNECT h:8443 HTTP/1.1\r\nHost: h:8443\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"},
      {"empty password keeps the colon", "h", 443, true, "alice", "",
       "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nProxy-Authorization: Basic YWxpY2U6\r\n\r\n"},
      {"no authentication", "h", 443, false, "alice", "s3cret", "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n"},
      {"IPv4", "127.0.0.1", 1, false, "", "", "CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"},
      {"IPv6 in brackets", "[::1]", 65535, false, "", "", "CONNECT [::1]:65535 HTTP/1.1\r\nHost: [::1]:65535\r\n\r\n"},
      {"IPv6 bare", "2001:db8::1", 443, false, "", "",
       "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole request is compared, down to the empty line that ends it. Trimming happens before
    // encoding: "  alice\t" and " s3cret  " give the same token as alice:s3cret. A bare IPv6
    // address gains brackets, and one that has them is left as it is.
    EXPECT_EQ(BuildConnectRequest(c.host, c.port, c.auth, c.user, c.password), c.request);
  }
}

TEST(ProxyTunnel, BadHostOrPortIsRefusedWithoutTheCredentials) {
  const std::string password = "Pw-S3cr3t!xyz";
  const struct {
    const char* name;
    std::string host;
    int port;
    const char* message;
  } cases[] = {
      {"empty", "", 443, "No host for the proxy tunnel"},
      {"empty brackets", "[]", 443, "No host for the proxy tunnel"},
      {"CRLF", "h\r\nX: 1", 443, "Invalid host for the proxy tunnel: 'h\\x0d\\x0aX: 1'"},
      {"blank", "h h", 443, "Invalid host for the proxy tunnel: 'h h'"},
      {"slash", "h/x", 443, "Invalid host for the proxy tunnel: 'h/x'"},
      {"user-info", "u@h", 443, "Invalid host for the proxy tunnel: 'u@h'"},
      {"port 0", "h", 0, "Invalid port for the proxy tunnel: 0"},
      {"port 65536", "h", 65536, "Invalid port for the proxy tunnel: 65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // It stays empty if nothing is thrown, so a bad host that is accepted fails the comparison
    // below.
    std::string message;
    try {
      BuildConnectRequest(c.host, c.port, true, "alice", password);
    } catch (const EHttpError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    // The secret is looked for in both forms it takes, encoded as in the header and plain.
    EXPECT_EQ(message.find(Base64Encode("alice:" + password)), std::string::npos);
    EXPECT_EQ(message.find(password), std::string::npos);
  }
}

}  // namespace
