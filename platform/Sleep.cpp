#include "platform/Sleep.h"

#include <chrono>
#include <thread>
#include <utility>

namespace {
std::function<void(unsigned)>& Hook() {
  static std::function<void(unsigned)> hook;
  return hook;
}
}  // namespace

void Sleep(unsigned milliseconds) {
  if (Hook()) {
    Hook()(milliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetSleepHook(std::function<void(unsigned)> hook) { Hook() = std::move(hook); }
