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

}  // namespace

void Sleep(unsigned milliseconds) {
  thread_local const bool slackSet = ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0) == 0;
  (void)slackSet;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace satview
