// The TLS module: everything that uses OpenSSL, built as a module of its own
// (TlsModule.h) and loaded by TlsConnection.cpp when a run first needs TLS.
#include <arpa/inet.h>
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
#include <mutex>

#include "base/HostPort.h"
#include "base/Text.h"
#include "platform/TlsConnection.h"
#include "platform/CertificateProblem.h"
#include "platform/TlsModule.h"

namespace satview {

namespace {

using Clock = tls::Clock;

// What the session's socket I/O works with; it counts what the server sent.
struct TTlsSocketState {
  int fd;
  uint64_t received = 0;
};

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
  // Acknowledge at once (the kernel turns this off again by itself): a proxy
  // that relays a tunnel in small writes under Nagle's algorithm otherwise
  // waits for our delayed acknowledgement before it sends the rest of a
  // record, up to 40 ms at a time. Through tinyproxy that more than halved
  // an HTTPS fill.
  const int quick = 1;
  ::setsockopt(socket->fd, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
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

// The system's trust store is a folder of authorities named by their
// subject's hash, which OpenSSL reads one at a time as chains need them, and
// a bundle file of every authority, which it parses whole when it is loaded:
// over 20 ms of every run that used TLS, while all connections of a fast fill
// waited for the shared context. The bundle is loaded only when a chain
// fails without it, once per context, and the chain is then verified again
// against everything: what is trusted, and every verdict, are those of
// loading it up front.
// A store whose bundle is loaded carries this mark; the mark owns nothing, so
// that a context freed after OpenSSL's own clean-up at exit leaks nothing.
int BundleMarkIndex() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}
char gBundleLoaded;

std::mutex& BundleMutex() {
  static std::mutex mutex;
  return mutex;
}

bool BundleLoaded(X509_STORE* store) {
  std::lock_guard lock(BundleMutex());
  return X509_STORE_get_ex_data(store, BundleMarkIndex()) != nullptr;
}

// Loads SSL_CERT_FILE, else OpenSSL's default file, into store once, through
// the file lookup the context was made with.
void LoadBundle(X509_STORE* store) {
  std::lock_guard lock(BundleMutex());
  if (X509_STORE_get_ex_data(store, BundleMarkIndex()) != nullptr) return;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  const char* named = std::getenv(X509_get_default_cert_file_env());
  if (lookup == nullptr ||
      X509_load_cert_crl_file(lookup, named != nullptr ? named : X509_get_default_cert_file(), X509_FILETYPE_PEM) <= 0)
    ERR_clear_error();
  X509_STORE_set_ex_data(store, BundleMarkIndex(), &gBundleLoaded);
}

int VerifyWithLazyBundle(X509_STORE_CTX* chain, void*) {
  X509_STORE* store = X509_STORE_CTX_get0_store(chain);
  const bool hadBundle = BundleLoaded(store);
  const int verified = X509_verify_cert(chain);
  if (verified > 0 || hadBundle) return verified;
  LoadBundle(store);
  // The same chain, the same checks (names, purpose) in a context of its
  // own, whose verdict and chain become the handshake's.
  X509_STORE_CTX* again = X509_STORE_CTX_new();
  if (again == nullptr) return verified;
  int result = verified;
  if (X509_STORE_CTX_init(again, store, X509_STORE_CTX_get0_cert(chain), X509_STORE_CTX_get0_untrusted(chain)) == 1 &&
      X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(again), X509_STORE_CTX_get0_param(chain)) == 1) {
    result = X509_verify_cert(again);
    X509_STORE_CTX_set_error(chain, X509_STORE_CTX_get_error(again));
    X509_STORE_CTX_set_error_depth(chain, X509_STORE_CTX_get_error_depth(again));
    if (result > 0) X509_STORE_CTX_set0_verified_chain(chain, X509_STORE_CTX_get1_chain(again));
  }
  X509_STORE_CTX_free(again);
  return result;
}

void TrustTheSystemStore(SSL_CTX* context) {
  if (SSL_CTX_set_default_verify_dir(context) != 1) ERR_clear_error();
  // The file lookup is added now, empty, so that loading the bundle later
  // changes no list another thread may be reading.
  if (X509_STORE_add_lookup(SSL_CTX_get_cert_store(context), X509_LOOKUP_file()) == nullptr) {
    ERR_clear_error();
    if (SSL_CTX_set_default_verify_file(context) != 1) ERR_clear_error();
    return;
  }
  SSL_CTX_set_cert_verify_callback(context, VerifyWithLazyBundle, nullptr);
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

// The set-up shared by a run's sessions.
class TOpenSslContext final : public tls::TContext {
 public:
  explicit TOpenSslContext(const std::string& caFile) : context_(NewClientContext(caFile)) {}
  ~TOpenSslContext() override { SSL_CTX_free(context_); }
  TOpenSslContext(const TOpenSslContext&) = delete;
  TOpenSslContext& operator=(const TOpenSslContext&) = delete;
  SSL_CTX* Get() const { return context_; }

 private:
  SSL_CTX* context_;
};

class TOpenSslSession final : public tls::TSession {
 public:
  TOpenSslSession(int fd, std::string_view host, const std::string& caFile, Clock::time_point deadline);
  TOpenSslSession(int fd, std::string_view host, const TOpenSslContext& context, Clock::time_point deadline);
  ~TOpenSslSession() override;
  TOpenSslSession(const TOpenSslSession&) = delete;
  TOpenSslSession& operator=(const TOpenSslSession&) = delete;

  size_t ReadSome(uint8_t* buffer, size_t capacity, Clock::time_point deadline) override;
  void SendAll(std::string_view data, Clock::time_point deadline) override;
  void Close(Clock::time_point deadline) override;

 private:
  void Handshake(std::string_view host, Clock::time_point deadline, std::chrono::milliseconds bound);

  int fd_;
  TTlsSocketState state_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool broken_ = false;  // after a fatal error no close_notify may be sent
  bool closed_ = false;
};

TOpenSslSession::TOpenSslSession(int fd, std::string_view host, const std::string& caFile, Clock::time_point deadline)
    : fd_(fd), state_{fd} {
  // The bound as the caller gave it, before the trust store takes its time.
  const auto bound = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  const std::string name = StripBrackets(host);
  if (name.empty() || HasControlChar(name)) throw ETlsError("TLS needs a host name");
  context_ = NewClientContext(caFile);
  Handshake(host, deadline, bound);
}

TOpenSslSession::TOpenSslSession(int fd, std::string_view host, const TOpenSslContext& context,
                               Clock::time_point deadline)
    : fd_(fd), state_{fd} {
  const std::string name = StripBrackets(host);
  if (name.empty() || HasControlChar(name)) throw ETlsError("TLS needs a host name");
  SSL_CTX_up_ref(context.Get());
  context_ = context.Get();
  Handshake(host, deadline, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

void TOpenSslSession::Handshake(std::string_view host, Clock::time_point deadline,
                               std::chrono::milliseconds bound) {
  const std::string name = StripBrackets(host);
  // From here on the destructor frees what was made.
  struct TUndo {
    TOpenSslSession* self;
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
      // A server that hangs up before saying a thing closes with a reset or
      // without one depending on whether our hello had reached it: the same
      // refusal either way.
      const bool hungUp = saved == 0 || (state_.received == 0 && (saved == ECONNRESET || saved == EPIPE));
      throw ETlsError(std::string("TLS handshake failed: ") +
                      (hungUp ? "the server closed the connection" : std::strerror(saved)));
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

void TOpenSslSession::Close(Clock::time_point deadline) {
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

TOpenSslSession::~TOpenSslSession() {
  if (!broken_ && !closed_) {
    // One try at close_notify; the socket is non-blocking, so this never waits.
    SSL_shutdown(ssl_);
  }
  ERR_clear_error();
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

size_t TOpenSslSession::ReadSome(uint8_t* buffer, size_t capacity, Clock::time_point deadline) {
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

void TOpenSslSession::SendAll(std::string_view data, Clock::time_point deadline) {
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

tls::TContext* NewContext(const std::string& caFile) { return new TOpenSslContext(caFile); }

tls::TSession* Connect(int fd, std::string_view host, const tls::TContext* context, const std::string& caFile,
                       Clock::time_point deadline) {
  // A context given here was made by NewContext above.
  if (context != nullptr) return new TOpenSslSession(fd, host, static_cast<const TOpenSslContext&>(*context), deadline);
  return new TOpenSslSession(fd, host, caFile, deadline);
}

const tls::THost* g_host = nullptr;
const tls::TModule kModule{NewContext, Connect};

}  // namespace

// The waits above notice the program's cancel, which is a thread-local of the
// program's own: asked of it.
void ThrowIfCancelled() { g_host->ThrowIfCancelled(); }
int CancelSliceMs(int timeoutMs) { return g_host->CancelSliceMs(timeoutMs); }

}  // namespace satview

extern "C" __attribute__((visibility("default"))) const satview::tls::TModule* satview_open_tls_module(
    const satview::tls::THost* host) {
  satview::g_host = host;
  return &satview::kModule;
}
