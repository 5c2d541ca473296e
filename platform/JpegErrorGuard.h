#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace satview {

// libjpeg reports a fatal error through error_exit, which must not return, and
// a C++ exception must never unwind through the library's C frames. This error
// manager longjmps back into RunJpegGuarded instead, the one place that calls
// setjmp; the caller raises its exception from plain C++ code after that.
struct TJpegErrorManager {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];  // the library's text of the fatal error
};

// Sets err up: fatal errors jump back into RunJpegGuarded, warnings and trace
// messages are dropped. Returns what goes into the library object's err field.
jpeg_error_mgr* InstallJpegErrorManager(TJpegErrorManager& err);

// Runs step(context) and returns true when it ran to its end. A fatal libjpeg
// error ends it at once: false, with libjpeg's message code in
// err.Pub.msg_code and its text in err.Message. Because the library leaves the
// step by longjmp, the step and everything it calls on the way into libjpeg
// hold only trivially destructible locals; whatever needs a destructor is
// owned outside and reached through the context.
bool RunJpegGuarded(TJpegErrorManager& err, void (*step)(void* context), void* context);

template <class T>
bool RunJpegGuarded(TJpegErrorManager& err, void (*step)(T&), T& context) {
  struct TCall {
    void (*Step)(T&);
    T* Context;
  } call{step, &context};
  return RunJpegGuarded(
      err, [](void* p) { static_cast<TCall*>(p)->Step(*static_cast<TCall*>(p)->Context); }, &call);
}

}  // namespace satview
