#pragma once

#include <stop_token>

#include "platform/HttpErrors.h"

namespace satview {

// A request given up because its fill was cancelled.
class EHttpCancelled : public EHttpError {
 public:
  EHttpCancelled() : EHttpError("cancelled") {}
};

// Makes Stop the cancel of every network wait on this thread (connect, name
// resolution, TLS, send, receive) for the scope's life; the previous one
// comes back after it.
class TCancelScope {
 public:
  explicit TCancelScope(std::stop_token Stop);
  ~TCancelScope();
  TCancelScope(const TCancelScope&) = delete;
  TCancelScope& operator=(const TCancelScope&) = delete;

 private:
  std::stop_token previous_;
};

// Raises EHttpCancelled when this thread's wait has been cancelled.
void ThrowIfCancelled();

// The longest single poll() of a wait that may be cancelled: a cancel is then
// seen within this slice. TimeoutMs itself when nothing can cancel the wait.
int CancelSliceMs(int TimeoutMs);

}  // namespace satview
