/*
 * Punctuates error text for display.
 */
#include "platform/ErrorText.h"

std::string ErrorText(std::string_view message) {
  std::string text(message);
  // "Failed" gains a dot; "Failed!" stays.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}
