#pragma once

#include <png.h>

namespace satview {

// libpng reports a fatal error by longjmp-ing out of its error callback, and a
// C++ exception must never unwind through the library's C frames. Every use
// of libpng in the tree runs its library calls through RunPngGuarded, the one
// place that calls setjmp for libpng; the caller raises its exception from
// plain C++ code afterwards.

// Runs step(context) and returns true when it ran to its end; false when
// libpng failed inside it (the message is wherever the png object's error
// callback put it). Because the library leaves the step by longjmp, the step
// and everything it calls on the way into libpng hold only trivially
// destructible locals; whatever needs a destructor is owned outside and
// reached through the context.
bool RunPngGuarded(png_structp png, void (*step)(void* context), void* context);

template <class T>
bool RunPngGuarded(png_structp png, void (*step)(T&), T& context) {
  struct TCall {
    void (*Step)(T&);
    T* Context;
  } call{step, &context};
  return RunPngGuarded(
      png, [](void* p) { static_cast<TCall*>(p)->Step(*static_cast<TCall*>(p)->Context); }, &call);
}

}  // namespace satview
