#pragma once

// What the TLS module and the program that loads it share. The module holds
// everything that uses OpenSSL; it is loaded with dlopen when the first TLS
// session or context is made, so a run that never speaks TLS does not load
// and relocate libssl and libcrypto at its start (about 3 ms of every start).
// Both sides are built from this tree with one compiler and one C++ library:
// what crosses is C++ (strings, virtual calls, ETlsError raised through).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace satview::tls {

using Clock = std::chrono::steady_clock;

// A client set-up shared by sessions (see TTlsClientContext).
class TContext {
 public:
  virtual ~TContext() = default;
};

// One session (see TTlsConnection).
class TSession {
 public:
  virtual ~TSession() = default;
  virtual size_t ReadSome(uint8_t* buffer, size_t capacity, Clock::time_point deadline) = 0;
  virtual void SendAll(std::string_view data, Clock::time_point deadline) = 0;
  virtual void Close(Clock::time_point deadline) = 0;
};

// The program's side that the module calls: the cancel of the calling
// thread, which lives in the program (a thread-local of its own).
struct THost {
  void (*ThrowIfCancelled)();
  int (*CancelSliceMs)(int timeoutMs);
};

// The module's entry points. Both raise ETlsError on every failure.
struct TModule {
  TContext* (*NewContext)(const std::string& caFile);
  // With context null, the session makes a set-up of its own from caFile.
  TSession* (*Connect)(int fd, std::string_view host, const TContext* context, const std::string& caFile,
                       Clock::time_point deadline);
};

// The one symbol the module exports.
using TOpenTlsModule = const TModule* (*)(const THost* host);
inline constexpr const char kOpenTlsModuleSymbol[] = "satview_open_tls_module";

}  // namespace satview::tls
