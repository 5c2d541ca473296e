#pragma once

#include <chrono>
#include <map>
#include <string>

namespace satview::test {

// A program of ours run with its clocks going FastClockSpeed() times as fast
// as the real ones, and its timed waits (poll, select, sleeps) as short as
// that makes them, through libfaketime: a test sees a 30 s time-out of the
// program pass in about a second, and the program's messages name its real
// bounds. Where libfaketime cannot be preloaded (not installed, or a
// sanitizer build, whose runtime must be loaded first) the speed is 1 and
// the program runs in real time: slower, with the same outcome.
int FastClockSpeed();

// environment plus what runs the program on the fast clock.
std::map<std::string, std::string> WithFastClock(std::map<std::string, std::string> environment);

// A span of the program's time, in real time: what a peer of the test waits
// for the program to see that span pass.
std::chrono::milliseconds OnFastClock(std::chrono::milliseconds programTime);

}  // namespace satview::test
