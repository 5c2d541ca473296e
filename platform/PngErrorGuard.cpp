#include "platform/PngErrorGuard.h"

namespace satview {

// Only pointers live across the setjmp, so the jump back skips no destructor.
bool RunPngGuarded(png_structp png, void (*step)(void* context), void* context) {
  if (setjmp(png_jmpbuf(png))) return false;
  step(context);
  return true;
}

}  // namespace satview
