#include "platform/Sleep.h"

#include <sys/prctl.h>

#include <chrono>
#include <thread>

namespace satview {

namespace {

// The kernel may end a sleep late by the thread's timer slack, 50 µs by
// default: after every tile of a paced fill. A microsecond keeps the pause
// what it says. Set once per sleeping thread (the slack is the thread's own).
constexpr unsigned long kTimerSlackNs = 1000;

constexpr std::chrono::microseconds kWakeUpMargin{100};

void SetTimerSlack() {
  thread_local const bool slackSet = ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0) == 0;
  (void)slackSet;
}

}  // namespace

void Sleep(unsigned milliseconds) {
  SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

void SleepUntil(std::chrono::steady_clock::time_point until) {
  using Clock = std::chrono::steady_clock;
  SetTimerSlack();
  // A sleeping thread wakes tens of microseconds late on a virtual machine,
  // after every tile of a paced fill: it sleeps to just before the time and
  // looks at the clock for the rest.
  std::this_thread::sleep_until(until - kWakeUpMargin);
  while (Clock::now() < until) {
  }
}

}  // namespace satview
