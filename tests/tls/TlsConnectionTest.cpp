/*
 * Runs the TLS client against small OpenSSL servers inside the test process, first as a bare
 * TTlsConnection and then through TIdHTTP, straight and by a proxy. The certificates are made once
 * per process and shared by the tests. Each TlsServer serves one connection on its own thread, so
 * a test needs a new one for each handshake. The server stores the request before it answers, so a
 * client that has the answer can check the request without waiting. Failures are compared by their
 * text, because that text is what a user gets to see.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/FileDescriptor.h"
#include "platform/HttpClient.h"
#include "platform/HttpResponseReader.h"
#include "platform/MemoryStream.h"
#include "platform/TlsConnection.h"
#include "tests/support/Processes.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScriptedPeer.h"

using namespace satview;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Two CAs and three server certificates made for this run by the openssl
// command: "server" (localhost, 127.0.0.1, ::1) and "other" (other.example)
// signed by CA 1, and "stranger" (localhost, 127.0.0.1) signed by CA 2.
class TestPki {
 public:
  // The function's static object is built at the first call, which runs the openssl commands, and
  // is destroyed at process exit, which removes the folder with the keys.
  static const TestPki& Get() {
    static TestPki pki;
    return pki;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  bool Ready() const { return ready_; }
  ~TestPki() { std::filesystem::remove_all(dir_); }

 private:
  TestPki() {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = testing::TempDir() + "tls_pki_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
    // The temporary stream is destroyed at the end of this statement, so the file is written out
    // before the openssl commands read it.
    std::ofstream(Path("ext.cnf")) << "[server]\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                                      "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                      "[other]\nsubjectAltName=DNS:other.example\n"
                                      "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n";
    const std::string openssl = std::string(SATVIEW_OPENSSL) + " ";
    // -nodes leaves the private keys unencrypted, so neither the signing command nor the server's
    // key loading asks for a passphrase.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    auto ca = [&](const std::string& name) {
      return openssl + "req -x509" + key + "-keyout " + name + ".key -out " + name + ".pem -days 2 -subj '/CN=" +
             name + "'";
    };
    // Makes a signing request and then signs it with the CA, whose files must exist by then. The
    // names a client checks come from the section of ext.cnf, not from the certificate's own name:
    // "stranger" takes the section [server] and so is valid for localhost.
    auto leaf = [&](const std::string& name, const std::string& ca, const std::string& section, int serial) {
      return openssl + "req" + key + "-keyout " + name + ".key -out " + name + ".csr -subj /CN=" + name + " && " +
             openssl + "x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -set_serial " +
             std::to_string(serial) + " -days 2 -extfile ext.cnf -extensions " + section + " -out " + name + ".pem";
    };
    // The commands use bare file names, hence the cd. The && chain stops at the first that fails,
    // and its output is kept in log.txt.
    const std::string command = "cd '" + dir_ + "' && (" + ca("ca1") + " && " + ca("ca2") + " && " +
                                leaf("server", "ca1", "server", 2) + " && " + leaf("other", "ca1", "other", 3) +
                                " && " + leaf("stranger", "ca2", "server", 4) + ") > log.txt 2>&1";
    ready_ = std::system(command.c_str()) == 0;
  }
  std::string dir_;
  bool ready_ = false;
};

// A loopback TLS server that takes one connection, records the name the
// client sent by SNI and what it sent, and answers as told. It stops in its
// destructor.
class TlsServer {
 public:
  enum class Then {
    Answer,            // read up to an empty line, send the answer, end the session
    EchoCount,         // the request head holds a byte count: read that many more bytes, send them back
    Silent,            // complete the handshake, then say nothing
    CloseAtOnce,       // close the connection before the handshake
    PlainText,         // send the answer unencrypted at once, then close
  };

  // Opens the port and starts the thread, so a client may connect as soon as this returns. A
  // maxVersion of 0 keeps the library's own protocol range. Bound() tells whether the address
  // could be had, which an IPv6 test has to ask first.
  TlsServer(const std::string& certificate, Then then, std::string answer = "", int family = AF_INET,
            int maxVersion = 0)
      : then_(then), answer_(std::move(answer)) {
    // OpenSSL's socket BIO writes with write(): a client that hangs up on the
    // server must fail that write, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const TestPki& pki = TestPki::Get();
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context_, pki.Path(certificate + ".pem").c_str());
    SSL_CTX_use_PrivateKey_file(context_, pki.Path(certificate + ".key").c_str(), SSL_FILETYPE_PEM);
    if (maxVersion != 0) {
      // A minimum of 0 means the lowest version the library supports. Security level 0 is needed
      // as well, because newer OpenSSL releases rule out the old protocol versions at higher
      // levels.
      SSL_CTX_set_min_proto_version(context_, 0);
      SSL_CTX_set_max_proto_version(context_, maxVersion);
      SSL_CTX_set_security_level(context_, 0);
    }
    listen_ = std::make_unique<TFileDescriptor>(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (family == AF_INET) {
      // The port is left at zero, so the kernel picks a free one and tests do not compete for a
      // fixed number.
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bound_ = ::bind(listen_->Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      bound_ = ::bind(listen_->Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // sockaddr_storage has room for an address of either family. getsockname fills in the port the
    // kernel chose.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listen_->Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    // From here on the kernel completes connections by itself, so a client can connect before the
    // thread has reached accept.
    bound_ = bound_ && ::listen(listen_->Get(), 4) == 0;
    // A pipe can be polled together with a socket, which lets the destructor wake a thread that is
    // waiting for a client.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
      stopRead_ = std::make_unique<TFileDescriptor>(pipeFds[0]);
      stopWrite_ = std::make_unique<TFileDescriptor>(pipeFds[1]);
    }
    // The thread starts last because Run uses the context, the listening socket and the pipe
    // without a lock.
    thread_ = std::thread([this] { Run(); });
  }

  ~TlsServer() {
    // The byte is not read by the thread, so the pipe stays readable and later waits give up as
    // well. It does not interrupt a thread inside SSL_accept or SSL_read: there the client's
    // closing or the ten-second socket limits end the wait.
    if (stopWrite_) (void)::write(stopWrite_->Get(), "x", 1);
    // The join must come before the context is freed, since the thread may still be using it.
    thread_.join();
    SSL_CTX_free(context_);
  }

  bool Bound() const { return bound_; }
  int Port() const { return port_; }
  // Returns a copy made under the lock, since the thread may be writing the name. It is empty when
  // the client sent none or the handshake failed.
  std::string ServerName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return serverName_;
  }
  // Empty until the server has finished reading, and still empty after a failed handshake, which
  // is how tests show that no request followed.
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  // Waits for fd to be readable; false once the test asks the server to stop
  // or after ten seconds, so that the thread always ends by itself.
  bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead_->Get(), POLLIN, 0}};
    // A stop request wins even if fd is readable too. A poll that times out gives 0 and one that
    // fails gives -1, and both count as false.
    return ::poll(fds, 2, 10'000) > 0 && (fds[1].revents & POLLIN) == 0;
  }

  void Run() {
    if (!WaitReadable(listen_->Get())) return;
    TFileDescriptor connection(::accept4(listen_->Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.Get() < 0 || then_ == Then::CloseAtOnce) return;
    // The text goes out without waiting for the client's hello, so the client finds it where it
    // expects the server's first TLS record.
    if (then_ == Then::PlainText) {
      (void)::send(connection.Get(), answer_.data(), answer_.size(), MSG_NOSIGNAL);
      return;
    }
    // This socket blocks, unlike the client's. The limits keep a stalled client from holding the
    // thread, and with it the destructor's join.
    timeval timeout{10, 0};
    ::setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, connection.Get());
    // SSL_accept gives 1 for a completed handshake alone. A client that refuses the certificate
    // ends it earlier, so Serve does not run and nothing is recorded.
    if (SSL_accept(ssl) == 1) Serve(ssl, connection.Get());
    // SSL_set_fd does not hand over the descriptor, so this frees the session and leaves the
    // socket to its owner.
    SSL_free(ssl);
    ERR_clear_error();
  }

  void Serve(SSL* ssl, int fd) {
    // The pointer is null when the client sent no name, as for an IP literal, and serverName_ then
    // stays empty.
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
      std::lock_guard<std::mutex> lock(mutex_);
      serverName_ = name;
    }
    if (then_ == Then::Silent) {
      while (WaitReadable(fd)) {
        char byte;
        if (SSL_peek(ssl, &byte, 1) <= 0) break;  // the client went away
        break;
      }
      return;
    }
    std::string request;
    char buffer[16384];
    // npos until the empty line has been seen, afterwards the offset of the first byte behind it.
    size_t headEnd = std::string::npos;
    size_t expected = 0;
    for (;;) {
      // For "5\r\n\r\nhello" the search gives 1, headEnd becomes 5 and stoul reads 5, stopping at
      // the \r. The loop then ends once ten bytes are there. In Answer mode expected stays 0 and
      // the empty line is enough.
      if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
        headEnd += 4;
        if (then_ == Then::EchoCount) expected = std::stoul(request.substr(0, headEnd));
      }
      if (headEnd != std::string::npos && request.size() >= headEnd + expected) break;
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      // The client closed, failed or sent nothing for ten seconds. What has come so far is still
      // recorded.
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    {
      // Stored before the first byte of the answer is sent: a test that has read the answer relies
      // on this order.
      std::lock_guard<std::mutex> lock(mutex_);
      received_ = request;
    }
    // If the head never became complete there is no count to go by, and the fixed answer is sent
    // instead, which is empty unless the test gave one.
    const std::string answer = then_ == Then::EchoCount && headEnd != std::string::npos
                                   ? request.substr(headEnd, expected)
                                   : answer_;
    for (size_t sent = 0; sent < answer.size();) {
      const int n = SSL_write(ssl, answer.data() + sent, static_cast<int>(answer.size() - sent));
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // Sends the close_notify alert, the orderly end of a TLS session. A reader that knows no
    // length, such as ReadAll, takes it as the end of the data.
    SSL_shutdown(ssl);
  }

  Then then_;
  std::string answer_;
  SSL_CTX* context_ = nullptr;
  std::unique_ptr<TFileDescriptor> listen_;
  std::unique_ptr<TFileDescriptor> stopRead_;
  std::unique_ptr<TFileDescriptor> stopWrite_;
  bool bound_ = false;
  int port_ = 0;
  // Guards serverName_ and received_, which the thread writes while the test may read them. The
  // other members are set before the thread starts and stay unchanged until it is joined.
  std::mutex mutex_;
  std::string serverName_;
  std::string received_;
  std::thread thread_;
};

// A connected, non-blocking client socket, as the HTTP client hands over.
std::unique_ptr<TFileDescriptor> ConnectTo(int port, int family = AF_INET) {
  auto socket = std::make_unique<TFileDescriptor>(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int r;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket still blocks here, so connect returns with the final result. O_NONBLOCK is set
    // afterwards, and no wait for a pending connection is needed.
    r = ::connect(socket->Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    r = ::connect(socket->Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // An ASSERT would not compile in a function that returns a value, so a failed connect is noted
  // and the socket is returned all the same.
  EXPECT_EQ(r, 0);
  ::fcntl(socket->Get(), F_SETFL, ::fcntl(socket->Get(), F_GETFL) | O_NONBLOCK);
  return socket;
}

// Collects data until ReadSome returns 0. The deadline is a point in time shared by all the calls,
// so it bounds the whole transfer and not each read. An ETlsError passes on to the caller.
std::string ReadAll(TTlsConnection& tls, Clock::time_point deadline) {
  std::string out;
  // Smaller than a full TLS record of 16384 bytes, so the session has to hand out one record over
  // several reads.
  uint8_t buffer[5000];
  while (const size_t n = tls.ReadSome(buffer, sizeof buffer, deadline))
    out.append(reinterpret_cast<const char*>(buffer), n);
  return out;
}

// The message of the ETlsError the handshake raised, or "connected".
std::string Handshake(int port, const std::string& host, const std::string& caFile,
                      std::chrono::milliseconds bound = 10s, int family = AF_INET) {
  // Declared before the session, and so closed after it: the session works on the bare descriptor.
  const auto socket = ConnectTo(port, family);
  try {
    // The constructor performs the whole handshake, so reaching the end of the try block means
    // that the certificate was accepted.
    TTlsConnection tls(socket->Get(), host, caFile, Clock::now() + bound);
  } catch (const ETlsError& e) {
    return e.what();
  }
  return "connected";
}

class TlsConnectionTest : public testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, which gives one clear message in
  // place of many failed handshakes.
  void SetUp() override { ASSERT_TRUE(TestPki::Get().Ready()) << "openssl could not make the test certificates"; }
  // Joins the name to the folder without looking for the file, so tests also use it for paths that
  // do not exist or that they are about to create.
  std::string Ca(const char* name) { return TestPki::Get().Path(name); }
};

TEST_F(TlsConnectionTest, RightCaGivesASessionThatCarriesBytesBothWays) {
  const struct {
    const char* name;
    const char* host;
    const char* sni;  // what the server saw; IP literals send none
  } cases[] = {
      {"host name", "localhost", "localhost"},
      {"host name in capitals", "LOCALHOST", "LOCALHOST"},
      {"IPv4 literal", "127.0.0.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server("server", TlsServer::Then::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    ASSERT_TRUE(server.Bound());
    const auto socket = ConnectTo(server.Port());
    const auto deadline = Clock::now() + 10s;
    TTlsConnection tls(socket->Get(), c.host, Ca("ca1.pem"), deadline);
    tls.SendAll("GET /t HTTP/1.1\r\nHost: x\r\n\r\n", deadline);
    // Lets the HTTP reader take its bytes from the TLS session, under the same deadline as the
    // rest of the exchange.
    TTlsByteSource source(tls, deadline);
    THttpResponseReader reader(source);
    TMemoryStream body;
    // The head must be read before the body, because its Content-Length of 5 says where the body
    // ends.
    EXPECT_EQ(reader.ReadHead().StatusCode, 200);
    reader.ReadBody(&body);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Memory()), static_cast<size_t>(body.Size())), "hello");
    EXPECT_EQ(server.Received(), "GET /t HTTP/1.1\r\nHost: x\r\n\r\n");
    // The name goes out as it was written, so capitals arrive as capitals, and LOCALHOST still
    // matches the certificate's localhost.
    EXPECT_EQ(server.ServerName(), c.sni);
  }
}

TEST_F(TlsConnectionTest, IPv6LiteralIsVerifiedByAddress) {
  // The bracketed form is how the address stands in a URL. Both forms must be checked as the same
  // address and send no name.
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    TlsServer server("server", TlsServer::Then::Answer, "ok", AF_INET6);
    if (!server.Bound()) GTEST_SKIP() << "no IPv6 loopback";
    const auto socket = ConnectTo(server.Port(), AF_INET6);
    const auto deadline = Clock::now() + 10s;
    TTlsConnection tls(socket->Get(), host, Ca("ca1.pem"), deadline);
    // The empty line is what the server waits for before it answers.
    tls.SendAll("hi\r\n\r\n", deadline);
    EXPECT_EQ(ReadAll(tls, deadline), "ok");
    EXPECT_EQ(server.ServerName(), "");
  }
  // This certificate is signed by the trusted CA but names no address, so the address check alone
  // can refuse it.
  TlsServer other("other", TlsServer::Then::Answer, "ok", AF_INET6);
  EXPECT_EQ(Handshake(other.Port(), "::1", Ca("ca1.pem"), 10s, AF_INET6), "certificate is for another IP address");
}

TEST_F(TlsConnectionTest, LargeTransfersPassInBothDirections) {
  // 3 << 20 is 3145728 bytes, about 192 full TLS records. That is enough to make a non-blocking
  // socket turn a write away for a while, so SendAll has to wait and go on.
  std::string payload(3 << 20, '\0');
  // i * 7 alone would repeat every 256 bytes. Adding i / 4093 shifts the pattern by one after each
  // 4093 bytes, so blocks that are lost, doubled or swapped are noticed.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 4093);
  TlsServer server("server", TlsServer::Then::EchoCount);
  const auto socket = ConnectTo(server.Port());
  const auto deadline = Clock::now() + 60s;
  TTlsConnection tls(socket->Get(), "localhost", Ca("ca1.pem"), deadline);
  // The head is the count and an empty line. The server reads the whole payload before it sends
  // any of it back, so the two sides do not block each other by both writing.
  tls.SendAll(std::to_string(payload.size()) + "\r\n\r\n" + payload, deadline);
  const std::string echoed = ReadAll(tls, deadline);
  EXPECT_EQ(echoed.size(), payload.size());
  // Compared inside EXPECT_TRUE so that a difference does not print megabytes of binary data.
  EXPECT_TRUE(echoed == payload);
}

TEST_F(TlsConnectionTest, UntrustedOrMisnamedCertificatesAreRefused) {
  const char* kNotTrusted = "certificate not trusted (unable to get local issuer certificate)";
  // Trust and name are tried one at a time: "stranger" carries the right names under the wrong CA,
  // while "other" has the right CA and a wrong name. The last row presents CA 1's own certificate,
  // which is trusted but says nothing of localhost.
  const struct {
    const char* name;
    const char* certificate;
    const char* host;
    const char* caFile;
    const char* message;
  } cases[] = {
      {"no CA file", "server", "localhost", "", kNotTrusted},
      {"no CA file, IP literal", "server", "127.0.0.1", "", kNotTrusted},
      {"the other CA", "server", "localhost", "ca2.pem", kNotTrusted},
      {"signed by a CA we do not trust", "stranger", "localhost", "ca1.pem", kNotTrusted},
      {"certificate for another name", "other", "localhost", "ca1.pem", "certificate is for another host name"},
      {"name not in the certificate", "server", "tiles.localhost", "ca1.pem", "certificate is for another host name"},
      {"no wildcard from a partial name", "server", "calhost", "ca1.pem", "certificate is for another host name"},
      {"address not in the certificate", "other", "127.0.0.1", "ca1.pem", "certificate is for another IP address"},
      {"another address", "server", "127.0.0.2", "ca1.pem", "certificate is for another IP address"},
      {"a CA is not a server certificate", "ca1", "localhost", "ca1.pem", "certificate is for another host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(c.certificate, TlsServer::Then::Answer, "must not arrive");
    // The empty string is passed on as it is. Ca("") would give the folder's path, which is a bad
    // CA file and not the absence of one.
    EXPECT_EQ(Handshake(server.Port(), c.host, *c.caFile ? Ca(c.caFile) : ""), c.message);
    // The client must refuse before it sends anything, so the server has no request to show.
    EXPECT_EQ(server.Received(), "");
  }
}

// Without a CA file the system's store is trusted, as the environment names
// it: a bundle in SSL_CERT_FILE, or a folder in SSL_CERT_DIR whose
// certificates carry their subject's hash as name (read when a chain needs
// them). A folder without hashed names gives nothing; the system's own
// bundle then stands in, and it does not vouch for the test's CA.
TEST_F(TlsConnectionTest, TheSystemStoreIsWhatTheEnvironmentNames) {
  const std::string ca = Ca("ca1.pem");
  satview::test::TempDir dir;
  const satview::test::ProgramResult hashRun =
      satview::test::RunProgram({SATVIEW_OPENSSL, "x509", "-hash", "-noout", "-in", ca}, {}, dir.Path());
  ASSERT_EQ(hashRun.status, 0) << hashRun.err;
  // The command prints the hash with a line end, which must not get into the file name below.
  std::string hash = hashRun.out;
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  // The hash is 32 bits written as eight hex digits. Any other length means the output was not the
  // bare hash.
  ASSERT_EQ(hash.size(), 8u) << hash;
  const std::filesystem::path hashed = dir.Path() / "hashed";
  const std::filesystem::path unhashed = dir.Path() / "unhashed";
  std::filesystem::create_directories(hashed);
  std::filesystem::create_directories(unhashed);
  // OpenSSL looks up an issuer as its subject's hash, a dot and a number. The number starts at 0
  // and tells apart certificates that share a hash.
  std::filesystem::copy_file(ca, hashed / (hash + ".0"));
  std::filesystem::copy_file(ca, unhashed / "ca1.pem");

  const char* kNotTrusted = "certificate not trusted (unable to get local issuer certificate)";
  const struct {
    const char* name;
    // The row that names a file also names a folder that does not exist, so its success can come
    // from the file alone.
    std::string file, folder;  // empty: unset
    const char* outcome;
  } cases[] = {
      {"the file named", ca, (dir.Path() / "none").string(), "connected"},
      {"the hashed folder named", "", hashed.string(), "connected"},
      {"a folder without hashed names", "", unhashed.string(), kNotTrusted},
  };
  const char* savedFile = std::getenv("SSL_CERT_FILE");
  const char* savedFolder = std::getenv("SSL_CERT_DIR");
  // The values are copied because setenv may invalidate what getenv returned. The pointers serve
  // afterwards only to tell whether the variable was set.
  const std::string oldFile = savedFile ? savedFile : "", oldFolder = savedFolder ? savedFolder : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) {
      ::unsetenv("SSL_CERT_FILE");
    } else {
      ::setenv("SSL_CERT_FILE", c.file.c_str(), 1);
    }
    ::setenv("SSL_CERT_DIR", c.folder.c_str(), 1);
    // The server starts after the environment has been changed and is joined before the next row
    // changes it again, so its thread does not run while variables are being set.
    TlsServer server("server", TlsServer::Then::Answer, "ok");
    EXPECT_EQ(Handshake(server.Port(), "localhost", ""), c.outcome);
  }
  // Other tests in this process read the same variables. One that was unset is unset again and not
  // left as an empty string, which would be a different setting.
  if (savedFile) {
    ::setenv("SSL_CERT_FILE", oldFile.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
  if (savedFolder) {
    ::setenv("SSL_CERT_DIR", oldFolder.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_DIR");
  }
}

TEST_F(TlsConnectionTest, BadCaFileIsAnError) {
  std::ofstream(Ca("empty.pem")) << "no certificate here\n";
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing", Ca("missing.pem")},
      {"no certificate in it", Ca("empty.pem")},
      {"a directory", Ca("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server("server", TlsServer::Then::Answer, "x");
    const std::string message = Handshake(server.Port(), "localhost", c.path);
    // rfind with position 0 tests for a beginning. The cause after the colon differs between the
    // rows and is left open, but the path must be named in full.
    EXPECT_EQ(message.rfind("cannot read the TLS CA file '" + c.path + "': ", 0), 0u) << message;
  }
}

TEST_F(TlsConnectionTest, ServerThatNeverSpeaksTimesOutWithinTheBound) {
  // A listening socket that never accepts: the kernel completes the TCP
  // handshake and the client's hello goes unanswered.
  TFileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing takes connections off this queue, so the first row's stays in it. Linux admits one
  // more than the backlog, so the second row can still connect.
  ASSERT_EQ(::listen(listener.Get(), 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  const struct {
    // The bound appears in the message as seconds: 1000ms is written as 1 s and 300ms as 0.3 s.
    std::chrono::milliseconds bound;
    const char* message;
  } cases[] = {
      {1000ms, "TLS handshake timed out after 1 s"},
      {300ms, "TLS handshake timed out after 0.3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto start = Clock::now();
    EXPECT_EQ(Handshake(ntohs(address.sin_port), "localhost", Ca("ca1.pem"), c.bound), c.message);
    const auto took = Clock::now() - start;
    // The five milliseconds allow for rounding in the wait, which may end a little before the
    // deadline.
    EXPECT_GE(took, c.bound - 5ms);
    EXPECT_LT(took, c.bound + 5s);  // ended by the bound, not by some other limit
  }
}

TEST_F(TlsConnectionTest, SilentServerAfterTheHandshakeTimesOutOnRead) {
  TlsServer server("server", TlsServer::Then::Silent);
  const auto socket = ConnectTo(server.Port());
  // The handshake has its own ten seconds. The read below gets a separate and much shorter
  // deadline, so a timeout there cannot be left over from the handshake.
  TTlsConnection tls(socket->Get(), "localhost", Ca("ca1.pem"), Clock::now() + 10s);
  uint8_t buffer[16];
  const auto start = Clock::now();
  try {
    tls.ReadSome(buffer, sizeof buffer, start + 300ms);
    // Without this line a read that returned would pass the test unnoticed.
    ADD_FAILURE() << "read returned";
  } catch (const ETlsError& e) {
    EXPECT_STREQ(e.what(), "Time limit reached while waiting for the answer");
  }
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(TlsConnectionTest, PeersThatAreNotTlsServersFailTheHandshake) {
  {
    // Each server has a block of its own, so its thread is joined before the next one starts.
    TlsServer server("server", TlsServer::Then::CloseAtOnce);
    EXPECT_EQ(Handshake(server.Port(), "localhost", Ca("ca1.pem")),
              "TLS handshake failed: the server closed the connection");
  }
  {
    // OpenSSL takes the first bytes, "HTTP/", for a record header and finds no TLS version in
    // them, hence the text in parentheses.
    TlsServer plain("server", TlsServer::Then::PlainText, "HTTP/1.1 400 Bad Request\r\n\r\n");
    EXPECT_EQ(Handshake(plain.Port(), "localhost", Ca("ca1.pem")),
              "TLS handshake failed: the server did not answer in TLS (wrong version number)");
  }
  {
    // This server goes no higher than TLS 1.1 while the client starts at 1.2. The server refuses
    // with an alert, and the client reports its text.
    TlsServer old("server", TlsServer::Then::Answer, "x", AF_INET, TLS1_1_VERSION);
    EXPECT_EQ(Handshake(old.Port(), "localhost", Ca("ca1.pem")),
              "TLS handshake failed: the server offers no TLS version from 1.2 up (tlsv1 alert protocol version)");
    EXPECT_EQ(old.Received(), "");
  }
}


// The length matches "hello", so the body ends without the connection having to close. The ETag is
// there to show that headers of an HTTPS answer reach the caller.
const std::string kTileAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"t1\"\r\n\r\nhello";

std::string BodyText(const TMemoryStream& body) {
  // The length is given because the stream's memory has no terminating zero, and bytes that are
  // zero must be kept.
  return std::string(reinterpret_cast<const char*>(body.Memory()), static_cast<size_t>(body.Size()));
}

// What reaches the server inside the tunnel is the direct request: the path
// only, and not a trace of the proxy's credentials.
TEST_F(TlsConnectionTest, HttpsThroughTheProxyTunnelCarriesNoProxyCredentials) {
  satview::test::TinyproxyProcess proxy;
  TlsServer server("server", TlsServer::Then::Answer, kTileAnswer);
  ASSERT_TRUE(server.Bound());
  TIdHTTP http;
  http.Timeouts = {10s, 20s};
  http.ProxyParams.ProxyServer = "127.0.0.1";
  http.ProxyParams.ProxyPort = proxy.Port();
  http.ProxyParams.BasicAuthentication = true;
  http.ProxyParams.ProxyUsername = proxy.Username();
  http.ProxyParams.ProxyPassword = proxy.Password();
  http.TlsCaFile = Ca("ca1.pem");
  TMemoryStream body;
  // The port belongs to this text, since the Host header has to repeat it when it is not the
  // scheme's default of 443.
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  http.Get("https://" + host + "/tiles/3/1/2.png", body);
  EXPECT_EQ(http.Outcome(), THttpOutcome::Complete);
  EXPECT_EQ(BodyText(body), "hello");
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(http.ResponseHeader("ETag"), nullptr);
  EXPECT_EQ(*http.ResponseHeader("ETag"), "\"t1\"");
  // The request is compared as a whole, so one more header, such as Proxy-Authorization, or a full
  // URL in the first line would fail here.
  EXPECT_EQ(server.Received(), "GET /tiles/3/1/2.png HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + host +
                                   "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
  EXPECT_EQ(server.Received().find(proxy.Password()), std::string::npos);
}

TEST_F(TlsConnectionTest, HttpsStraightToTheServerSendsTheNameBySni) {
  TlsServer server("server", TlsServer::Then::Answer, kTileAnswer);
  ASSERT_TRUE(server.Bound());
  TIdHTTP http;
  http.TlsCaFile = Ca("ca1.pem");
  // Any name server asked would be a failure: localhost is in the hosts file.
  http.NameServers = {"127.0.0.1:9"};
  http.RequestOptions.UserAgent = "satview-test/1";
  TMemoryStream body;
  const std::string host = "localhost:" + std::to_string(server.Port());
  http.Get("https://" + host + "/t", body);
  EXPECT_EQ(BodyText(body), "hello");
  // SNI carries the bare name, while the Host header checked below has the port as well.
  EXPECT_EQ(server.ServerName(), "localhost");
  EXPECT_EQ(server.Received(), "GET /t HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + host +
                                   "\r\nAccept: text/html, */*\r\nUser-Agent: satview-test/1\r\n\r\n");
}

// Each TLS failure is a failed request with its reason, naming the server.
TEST_F(TlsConnectionTest, HttpsFailuresAreReasons) {
  const struct {
    const char* name;
    const char* certificate;
    TlsServer::Then then;
    std::string host;
    std::string ca;
    THttpFailure::TKind kind;
    std::string reason;  // after "tile server HOST:PORT: "
  } rows[] = {
      {"no CA file", "server", TlsServer::Then::Answer, "127.0.0.1", "", THttpFailure::TKind::Tls,
       "certificate not trusted (unable to get local issuer certificate)"},
      {"the wrong CA", "stranger", TlsServer::Then::Answer, "127.0.0.1", Ca("ca1.pem"), THttpFailure::TKind::Tls,
       "certificate not trusted (unable to get local issuer certificate)"},
      {"a certificate for another name", "other", TlsServer::Then::Answer, "localhost", Ca("ca1.pem"),
       THttpFailure::TKind::Tls, "certificate is for another host name"},
      {"a certificate for another address", "other", TlsServer::Then::Answer, "127.0.0.1", Ca("ca1.pem"),
       THttpFailure::TKind::Tls, "certificate is for another IP address"},
      {"a server that never speaks", "server", TlsServer::Then::Silent, "127.0.0.1", Ca("ca1.pem"),
       THttpFailure::TKind::Timeout, "TLS handshake timed out after 0.5 s"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A row uses one of these two and leaves the other null. In the Silent row no TlsServer is
    // made, so the certificate named there is not used.
    std::unique_ptr<TlsServer> server;
    std::unique_ptr<TFileDescriptor> mute;
    int port = 0;
    if (row.then == TlsServer::Then::Silent) {
      // A listener that never accepts: the connection is made, nothing is said.
      mute = std::make_unique<TFileDescriptor>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      ASSERT_EQ(::bind(mute->Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(mute->Get(), 4), 0);
      ::getsockname(mute->Get(), reinterpret_cast<sockaddr*>(&address), &length);
      port = ntohs(address.sin_port);
    } else {
      server = std::make_unique<TlsServer>(row.certificate, row.then, kTileAnswer);
      port = server->Port();
    }
    TIdHTTP http;
    // The silent row runs into the first limit, which its message gives as 0.5 s. The second limit
    // of 5 s must not be the one that ends it.
    http.Timeouts = {500ms, 5s};
    http.TlsCaFile = row.ca;
    http.NameServers = {"127.0.0.1:9"};
    // A fresh record for each row, so that the verdict read below comes from this one request. The
    // client gets a pointer to it.
    THttpPeerHealth health;
    http.PeerHealth = &health;
    TMemoryStream body;
    const auto start = Clock::now();
    EXPECT_THROW(http.Get("https://" + row.host + ":" + std::to_string(port) + "/t", body), EHttpError);
    // Three seconds lie between the two limits set above, so passing shows that the shorter one
    // was at work.
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(http.Outcome(), THttpOutcome::Failed);
    EXPECT_EQ(http.LastFailure().Kind, row.kind);
    // The reason names the server as the URL did, with host and port, and is compared in full,
    // unlike the beginnings checked elsewhere.
    EXPECT_EQ(http.LastFailure().Reason, "tile server " + row.host + ":" + std::to_string(port) + ": " + row.reason);
    EXPECT_EQ(body.Size(), 0);
    if (server) {
      EXPECT_EQ(server->Received(), "") << "no request may follow a failed handshake";
    }
    // Only the silent server is skipped for the rest of the fill.
    EXPECT_EQ(health.IsDead(row.host + ":" + std::to_string(port)), row.then == TlsServer::Then::Silent);
  }
}

// The proxy's answer to CONNECT and the server's first bytes may arrive in
// one read: the client takes only the answer and leaves the rest to the TLS
// session, which here sees that the server does not speak TLS (had the rest
// been swallowed, the handshake would wait out its time limit instead).
TEST_F(TlsConnectionTest, BytesAfterTheConnectAnswerBelongToTheTlsSession) {
  // Both answers are sent as one text. KeepOpen matters: if the peer closed, a client that had
  // swallowed the second answer would fail at once and not by running out of time.
  satview::test::ScriptedPeer proxy(satview::test::ScriptedAnswer{
      "HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 400 Bad Request\r\n\r\n",
      satview::test::ScriptedAnswer::Then::KeepOpen});
  TIdHTTP http;
  http.Timeouts = {3s, 5s};
  http.ProxyParams.ProxyServer = "127.0.0.1";
  http.ProxyParams.ProxyPort = proxy.Port();
  TMemoryStream body;
  // Port 9 is only what CONNECT asks for. The scripted proxy opens no connection to it, so nothing
  // needs to listen there.
  EXPECT_THROW(http.Get("https://127.0.0.1:9/t", body), EHttpError);
  // Tls is the kind that tells the cases apart: a refused CONNECT would be Tunnel, and a handshake
  // left waiting would be Timeout.
  EXPECT_EQ(http.LastFailure().Kind, THttpFailure::TKind::Tls) << http.LastFailure().Reason;
  EXPECT_NE(http.LastFailure().Reason.find("did not answer in TLS"), std::string::npos) << http.LastFailure().Reason;
}

}  // namespace
