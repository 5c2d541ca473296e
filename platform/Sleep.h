#pragma once

#include <chrono>

namespace satview {

// Blocks the calling thread for the given number of milliseconds.
void Sleep(unsigned milliseconds);

// Blocks the calling thread until the given time (at once if it has passed).
void SleepUntil(std::chrono::steady_clock::time_point until);

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::Sleep;
