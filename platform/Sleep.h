#pragma once

#include <functional>

// Blocks the calling thread for the given number of milliseconds. Tests can
// replace the wait with SetSleepHook (an empty hook restores the real wait).
void Sleep(unsigned milliseconds);
void SetSleepHook(std::function<void(unsigned)> hook);
