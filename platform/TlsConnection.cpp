#include "platform/TlsConnection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include "platform/Cancel.h"
#include "platform/SocketWait.h"
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/HostPort.h"
#include "base/Text.h"

namespace satview {

namespace {

using Clock = TTlsConnection::Clock;

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the
// peer has gone; this one sends with MSG_NOSIGNAL, as the plain client does,
// and leaves the waiting to the poll loops below.
int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<TTlsSocketState*>(BIO_get_data(bio))->fd;
  const ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
  return -1;
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  auto* socket = static_cast<TTlsSocketState*>(BIO_get_data(bio));
  const ssize_t n = ::recv(socket->fd, data, static_cast<size_t>(length), 0);
  if (n >= 0) {
    socket->received += static_cast<uint64_t>(n);
    return static_cast<int>(n);
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
  return -1;
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Made once and kept for the life of the process, as OpenSSL's own methods are.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "satview socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioControl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

std::string CertificateProblem(long code) {
  const std::string detail = X509_verify_cert_error_string(code);
  switch (code) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "certificate is for another host name";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "certificate is for another IP address";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificate is not valid yet";
    case X509_V_ERR_CERT_REVOKED:
      return "certificate has been revoked";
    case X509_V_ERR_INVALID_PURPOSE:
      return "certificate is not for a TLS server";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return "certificate uses too weak a key or signature (" + detail + ")";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return "certificate not trusted (" + detail + ")";
    default:
      return "certificate not accepted (" + detail + ")";
  }
}

// The reason OpenSSL queued for the last failure, in its own words ("wrong
// version number", "tlsv1 alert protocol version").
std::string QueuedReason(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : fallback;
}

// The handshake's failure in words a user can act on, OpenSSL's own after.
std::string HandshakeReason() {
  const unsigned long code = ERR_peek_last_error();
  const std::string reason = QueuedReason("unknown error");
  if (ERR_GET_LIB(code) != ERR_LIB_SSL) return reason;
  switch (ERR_GET_REASON(code)) {
    case SSL_R_WRONG_VERSION_NUMBER:
      return "the server did not answer in TLS (" + reason + ")";
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_UNSUPPORTED_PROTOCOL:
      return "the server offers no TLS version from 1.2 up (" + reason + ")";
    default:
      return reason;
  }
}

bool IsIpLiteral(const std::string& host) {
  in6_addr v6;
  in_addr v4;
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 || ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

// True when folder holds a certificate under its subject's hash ("5ad8a5d6.0"),
// as OpenSSL's folder lookup needs.
bool HasHashedCertificates(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const size_t dot = name.find('.');
    if (dot == 8 && name.size() > 9 &&
        name.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos &&
        name.substr(9).find_first_not_of("0123456789") == std::string_view::npos) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The system's trust store. Its bundle file holds every authority, and
// parsing it took over 20 ms of every run that used TLS; the hashed folder
// beside it gives OpenSSL the one authority a chain needs, when it needs it.
// The bundle is loaded where the folder has no hashed names (some systems
// ship the file alone) or where SSL_CERT_FILE names a file.
void TrustTheSystemStore(SSL_CTX* context) {
  const char* fileFromEnvironment = std::getenv(X509_get_default_cert_file_env());
  const char* dirsFromEnvironment = std::getenv(X509_get_default_cert_dir_env());
  std::string_view dirs = dirsFromEnvironment != nullptr ? dirsFromEnvironment : X509_get_default_cert_dir();
  bool hashed = false;
  while (!hashed && !dirs.empty()) {
    const size_t colon = dirs.find(':');
    hashed = HasHashedCertificates(std::string(dirs.substr(0, colon)));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  const int loaded = fileFromEnvironment == nullptr && hashed ? SSL_CTX_set_default_verify_dir(context)
                                                             : SSL_CTX_set_default_verify_paths(context);
  if (loaded != 1) ERR_clear_error();
}

// A client context as every session uses it; null with OpenSSL's reason
// queued when it cannot be made.
ssl_ctx_st* NewClientContext(const std::string& caFile) {
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) throw ETlsError("TLS set-up failed: " + QueuedReason("out of memory"));
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A server that closes without close_notify ends the answer as a plain
  // close does; the HTTP reader's own length checks decide what that means.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  TrustTheSystemStore(context);
  if (!caFile.empty() && SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
    SSL_CTX_free(context);
    throw ETlsError("cannot read the TLS CA file " + QuoteForMessage(caFile) + ": " +
                    QueuedReason("no certificate found"));
  }
  return context;
}

}  // namespace

TTlsClientContext::TTlsClientContext(const std::string& caFile) : context_(NewClientContext(caFile)) {}

TTlsClientContext::~TTlsClientContext() { SSL_CTX_free(context_); }

TTlsConnection::TTlsConnection(int fd, std::string_view host, const std::string& caFile, Clock::time_point deadline)
    : fd_(fd), state_{fd} {
  // The bound as the caller gave it, before the trust store takes its time.
  const auto bound = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  const std::string name = StripBrackets(host);
  if (name.empty() || HasControlChar(name)) throw ETlsError("TLS needs a host name");
  context_ = NewClientContext(caFile);
  Handshake(host, deadline, bound);
}

TTlsConnection::TTlsConnection(int fd, std::string_view host, const TTlsClientContext& context,
                               Clock::time_point deadline)
    : fd_(fd), state_{fd} {
  const std::string name = StripBrackets(host);
  if (name.empty() || HasControlChar(name)) throw ETlsError("TLS needs a host name");
  SSL_CTX_up_ref(context.Get());
  context_ = context.Get();
  Handshake(host, deadline, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

void TTlsConnection::Handshake(std::string_view host, Clock::time_point deadline,
                               std::chrono::milliseconds bound) {
  const std::string name = StripBrackets(host);
  // From here on the destructor frees what was made.
  struct TUndo {
    TTlsConnection* self;
    ~TUndo() {
      if (self != nullptr) {
        SSL_free(self->ssl_);
        SSL_CTX_free(self->context_);
      }
    }
  } undo{this};

  // TLS writes each record by itself, and the request goes right after the
  // handshake's last record: under Nagle's algorithm it waited for the
  // peer's acknowledgement, which a peer may hold back up to 40 ms. (Not a
  // TCP socket, as in some tests: nothing to set.)
  const int noDelay = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

  ssl_ = SSL_new(context_);
  BIO* bio = SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (ssl_ == nullptr || bio == nullptr) {
    BIO_free(bio);
    throw ETlsError("TLS set-up failed: " + QueuedReason("out of memory"));
  }
  BIO_set_data(bio, &state_);
  SSL_set_bio(ssl_, bio, bio);

  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (IsIpLiteral(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) throw ETlsError("TLS set-up failed: bad address");
  } else {
    if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1 ||
        SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1)
      throw ETlsError("TLS set-up failed: bad host name " + QuoteForMessage(name));
  }

  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int r = SSL_connect(ssl_);
    if (r == 1) break;
    const int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!WaitForSocket<ETlsError>(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
        throw ETlsError("TLS handshake timed out after " + SecondsText(bound), true, state_.received == 0);
      continue;
    }
    broken_ = true;
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) throw ETlsError(CertificateProblem(verify));
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
      const int saved = errno;
      ERR_clear_error();
      throw ETlsError(std::string("TLS handshake failed: ") +
                      (saved != 0 ? std::strerror(saved) : "the server closed the connection"));
    }
    throw ETlsError("TLS handshake failed: " + HandshakeReason());
  }
  // With SSL_VERIFY_PEER the handshake fails on a bad certificate; this only
  // guards against a session that somehow went through without one.
  X509* peer = SSL_get1_peer_certificate(ssl_);
  const bool verified = peer != nullptr && SSL_get_verify_result(ssl_) == X509_V_OK;
  X509_free(peer);
  if (!verified) throw ETlsError("certificate not accepted (none verified)");
  undo.self = nullptr;
}

void TTlsConnection::Close(Clock::time_point deadline) {
  if (closed_) return;
  closed_ = true;
  if (!broken_) SSL_shutdown(ssl_);
  ERR_clear_error();
  ::shutdown(fd_, SHUT_WR);
  uint8_t sink[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    try {
      if (!WaitForSocket<ETlsError>(fd_, POLLIN, deadline)) return;
    } catch (const ETlsError&) {
      return;
    }
  }
}

TTlsConnection::~TTlsConnection() {
  if (!broken_ && !closed_) {
    // One try at close_notify; the socket is non-blocking, so this never waits.
    SSL_shutdown(ssl_);
  }
  ERR_clear_error();
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

size_t TTlsConnection::ReadSome(uint8_t* buffer, size_t capacity, Clock::time_point deadline) {
  if (capacity == 0) return 0;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    size_t read = 0;
    const int r = SSL_read_ex(ssl_, buffer, capacity, &read);
    if (r == 1) return read;
    const int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!WaitForSocket<ETlsError>(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
        throw ETlsError("Time limit reached while waiting for the answer", true);
      continue;
    }
    broken_ = true;
    if (error == SSL_ERROR_SYSCALL) {
      const int saved = errno;
      ERR_clear_error();
      if (saved == 0) return 0;
      throw ETlsError(std::string("Receiving the answer failed: ") + std::strerror(saved));
    }
    throw ETlsError("Receiving the answer failed: " + QueuedReason("TLS error"));
  }
}

void TTlsConnection::SendAll(std::string_view data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    ERR_clear_error();
    errno = 0;
    size_t written = 0;
    const int r = SSL_write_ex(ssl_, data.data() + sent, data.size() - sent, &written);
    if (r == 1) {
      sent += written;
      continue;
    }
    const int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!WaitForSocket<ETlsError>(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
        throw ETlsError("Sending the request timed out", true);
      continue;
    }
    broken_ = true;
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
      const int saved = errno;
      ERR_clear_error();
      throw ETlsError(std::string("Sending the request failed: ") + std::strerror(saved));
    }
    throw ETlsError("Sending the request failed: " + QueuedReason("the connection was closed"));
  }
}

}  // namespace satview
