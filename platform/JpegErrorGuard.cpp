#include "platform/JpegErrorGuard.h"

namespace satview {

namespace {

void JumpOnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->Message);
  std::longjmp(err->Jump, 1);
}

// Warnings and trace messages are dropped; the library recovers on its own.
void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* InstallJpegErrorManager(TJpegErrorManager& err) {
  jpeg_std_error(&err.Pub);
  err.Pub.error_exit = JumpOnError;
  err.Pub.emit_message = IgnoreMessage;
  err.Pub.output_message = IgnoreOutput;
  err.Message[0] = '\0';
  return &err.Pub;
}

// The one place that calls setjmp. Its locals are trivially destructible and
// the steps keep to the same rule, so the longjmp from JumpOnError skips no
// destructor.
bool RunJpegGuarded(TJpegErrorManager& err, void (*step)(void*), void* context) {
  if (setjmp(err.Jump)) return false;
  step(context);
  return true;
}

}  // namespace satview
