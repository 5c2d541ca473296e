#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/Errors.h"
#include "platform/HttpResponseReader.h"
#include "platform/HttpErrors.h"
#include "platform/TlsModule.h"

namespace satview {


// A TLS failure: a handshake refused or timed out, a certificate that is not
// trusted or is for another host, a broken connection. It is an HTTP error, so
// whoever turns HTTP failures into a missing tile does the same with these.
// what() says the reason in plain words, e.g. "certificate not trusted (unable
// to get local issuer certificate)" or "TLS handshake timed out after 15 s".
// TimedOut() tells a time limit passed; Silent() that the server had sent
// nothing at all by then.
class ETlsError : public EHttpError {
 public:
  explicit ETlsError(const std::string& message, bool timedOut = false, bool silent = false)
      : EHttpError(message), timed_out_(timedOut), silent_(silent) {}
  bool TimedOut() const { return timed_out_; }
  bool Silent() const { return silent_; }

 private:
  bool timed_out_;
  bool silent_;
};

// The client side's TLS set-up, made once and shared by every session of a
// run: the system's trust store plus the certificates of caFile (PEM; none
// when empty), TLS 1.2 or newer, the peer always verified. Loading the trust
// store is most of the cost of a new session; this pays it once.
//
// OpenSSL itself is in a module loaded at the first context or session
// (TlsModule.h); when it cannot be loaded, both raise ETlsError saying so.
class TTlsClientContext {
 public:
  // Raises ETlsError when caFile cannot be read.
  explicit TTlsClientContext(const std::string& caFile);
  ~TTlsClientContext();
  TTlsClientContext(const TTlsClientContext&) = delete;
  TTlsClientContext& operator=(const TTlsClientContext&) = delete;
  const tls::TContext& Get() const { return *context_; }

 private:
  std::unique_ptr<tls::TContext> context_;
};

// A TLS client session over a connected, non-blocking socket that the caller
// owns and keeps open while this object lives.
//
// The server's certificate is always verified: against the system's trust
// store plus the certificates of caFile (PEM; none when empty), and for host,
// which is matched as a DNS name, or as an address for an IPv4 or IPv6 literal
// (brackets allowed). SNI carries host when it is a name. TLS 1.2 is the
// oldest version accepted. No setting turns any of this off.
class TTlsConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs the handshake, waiting on the socket no later than deadline. Raises
  // ETlsError on any failure.
  TTlsConnection(int fd, std::string_view host, const std::string& caFile, Clock::time_point deadline);
  // The same with a context shared by many sessions.
  TTlsConnection(int fd, std::string_view host, const TTlsClientContext& context, Clock::time_point deadline);
  ~TTlsConnection();
  TTlsConnection(const TTlsConnection&) = delete;
  TTlsConnection& operator=(const TTlsConnection&) = delete;

  // Reads at least one and at most capacity bytes; 0 once the server has
  // ended the session or closed the connection. Raises ETlsError on a failure
  // or when deadline passes first.
  size_t ReadSome(uint8_t* buffer, size_t capacity, Clock::time_point deadline);
  // Sends every byte of data; raises ETlsError on a failure or at deadline.
  void SendAll(std::string_view data, Clock::time_point deadline);

  // Ends the session cleanly: sends close_notify, ends our side of the
  // connection, and reads (dropping) whatever the server still sends until
  // it closes too or deadline passes. Closing a socket with unread bytes in
  // it resets the connection, which a proxy in between logs as an error.
  // Never raises. The destructor only sends close_notify, without waiting.
  void Close(Clock::time_point deadline);

 private:
  std::unique_ptr<tls::TSession> session_;
};

// The answer's bytes from a TLS session, for THttpResponseReader.
class TTlsByteSource : public THttpByteSource {
 public:
  TTlsByteSource(TTlsConnection& connection, TTlsConnection::Clock::time_point deadline)
      : connection_(connection), deadline_(deadline) {}
  size_t ReadSome(uint8_t* buffer, size_t capacity) override {
    return connection_.ReadSome(buffer, capacity, deadline_);
  }

 private:
  TTlsConnection& connection_;
  TTlsConnection::Clock::time_point deadline_;
};

}  // namespace satview
