#include "platform/Cancel.h"

#include <algorithm>
#include <utility>

namespace satview {

namespace {

// Short enough that a window's cancel is felt at once, long enough that an
// idle wait costs nothing worth measuring.
constexpr int kSliceMs = 50;

thread_local std::stop_token g_stop;

}  // namespace

TCancelScope::TCancelScope(std::stop_token stop) : previous_(std::exchange(g_stop, std::move(stop))) {}

TCancelScope::~TCancelScope() { g_stop = std::move(previous_); }

void ThrowIfCancelled() {
  if (g_stop.stop_requested()) throw EHttpCancelled();
}

int CancelSliceMs(int timeoutMs) {
  if (!g_stop.stop_possible()) return timeoutMs;
  return timeoutMs < 0 ? kSliceMs : std::min(timeoutMs, kSliceMs);
}

}  // namespace satview
