/*
 * Forwards TLS contexts and sessions to a module loaded on first use. Every context or connection
 * constructor goes through Module(), which loads it once and hands it kHost for cancel checks. The
 * objects it returns are owned here, and later calls go straight to them.
 */
#include "platform/TlsConnection.h"

#include <mutex>

#include "platform/Cancel.h"
#include "platform/InstalledFiles.h"

namespace satview {

namespace {

void HostThrowIfCancelled() { ThrowIfCancelled(); }
int HostCancelSliceMs(int timeoutMs) { return CancelSliceMs(timeoutMs); }

// Static, so the pointer given to the module stays valid after the call.
const tls::THost kHost{HostThrowIfCancelled, HostCancelSliceMs};

// Loads the module once for the life of the process (OpenSSL keeps
// process-wide state, so it is never unloaded) and returns its entry points,
// or raises ETlsError naming what was tried.
const tls::TModule& Module() {
  static std::once_flag once;
  static const tls::TModule* module = nullptr;
  static std::string failure;
  // A failed load is not tried again: once the lambda has returned, later callers get the same
  // failure text.
  std::call_once(once, [] {
    const TModuleSymbol found = LoadModuleSymbol("TLS", SATVIEW_TLS_MODULE_NAME, SATVIEW_TLS_MODULE_FROM_BINDIR,
                                                 SATVIEW_TLS_MODULE_IN_BUILD, tls::kOpenTlsModuleSymbol);
    // A null address skips the call and leaves module null, which raises below.
    if (const auto open = reinterpret_cast<tls::TOpenTlsModule>(found.Address)) module = open(&kHost);
    failure = found.Failure;
  });
  if (module == nullptr) throw ETlsError("TLS is not available: " + failure);
  return *module;
}

}  // namespace

TTlsClientContext::TTlsClientContext(const std::string& caFile) : context_(Module().NewContext(caFile)) {}

TTlsClientContext::~TTlsClientContext() = default;

TTlsConnection::TTlsConnection(int fd, std::string_view host, const std::string& caFile, Clock::time_point deadline)
    : session_(Module().Connect(fd, host, nullptr, caFile, deadline)) {}

// The context is borrowed, not owned; caFile goes empty because it counts only when the context is
// null.
TTlsConnection::TTlsConnection(int fd, std::string_view host, const TTlsClientContext& context,
                               Clock::time_point deadline)
    : session_(Module().Connect(fd, host, &context.Get(), std::string(), deadline)) {}

TTlsConnection::~TTlsConnection() = default;

size_t TTlsConnection::ReadSome(uint8_t* buffer, size_t capacity, Clock::time_point deadline) {
  return session_->ReadSome(buffer, capacity, deadline);
}

void TTlsConnection::SendAll(std::string_view data, Clock::time_point deadline) { session_->SendAll(data, deadline); }

void TTlsConnection::Close(Clock::time_point deadline) { session_->Close(deadline); }

}  // namespace satview
