/*
 * Writes a time bound in seconds for messages.
 */
#include "platform/SocketWait.h"

namespace satview {

std::string SecondsText(std::chrono::milliseconds bound) {
  // Rounds half up: 250 ms becomes 3 tenths, "0.3 s".
  const long long tenths = (bound.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

}  // namespace satview
