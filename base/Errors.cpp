/*
 * Builds the texts that errors carry and show.
 */
#include "base/Errors.h"

namespace satview {

std::string ErrorText(std::string_view message) {
  std::string text(message);
  // "Disk full" gains a dot; "Stop!" does not, as "!" sorts before it.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

EInvalidOp::EInvalidOp() : Exception("Invalid floating point operation") {}

EJPEG::EJPEG(int code) : Exception("Erreur JPEG #" + std::to_string(code)), code_(code) {}

}  // namespace satview
