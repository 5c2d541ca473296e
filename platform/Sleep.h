#pragma once

namespace satview {

// Blocks the calling thread for the given number of milliseconds.
void Sleep(unsigned milliseconds);

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::Sleep;
