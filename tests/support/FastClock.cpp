#include "tests/support/FastClock.h"

#include <utility>

namespace satview::test {

namespace {

// Fast enough that the exchange bound (30 s) passes in one second, slow
// enough that the program's own short pauses stay far above the scheduler's
// granularity.
constexpr int kSpeed = 30;

}  // namespace

int FastClockSpeed() {
#ifdef SATVIEW_FAKETIME_LIBRARY
  return kSpeed;
#else
  return 1;
#endif
}

std::map<std::string, std::string> WithFastClock(std::map<std::string, std::string> environment) {
#ifdef SATVIEW_FAKETIME_LIBRARY
  environment["LD_PRELOAD"] = SATVIEW_FAKETIME_LIBRARY;
  // No offset, only the rate: the date stays today's.
  environment["FAKETIME"] = "+0 x" + std::to_string(kSpeed);
#endif
  return environment;
}

std::chrono::milliseconds OnFastClock(std::chrono::milliseconds programTime) {
  return programTime / FastClockSpeed();
}

}  // namespace satview::test
