#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/Cancel.h"

namespace satview {

// Waits for events on fd until deadline, in slices short enough to notice a
// cancel (raised as ThrowIfCancelled does). True when fd is ready; false when
// the deadline passed first. A failing poll raises TError with the reason.
template <class TError>
bool WaitForSocket(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ThrowIfCancelled();
    pollfd pfd{fd, events, 0};
    const int timeout = left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
    const int r = ::poll(&pfd, 1, CancelSliceMs(timeout));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) throw TError(std::string("poll failed: ") + std::strerror(errno));
  }
}

// "15 s", "0.3 s": a time bound as a person would write it, for reasons.
std::string SecondsText(std::chrono::milliseconds bound);

}  // namespace satview
