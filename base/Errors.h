#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace satview {

// Errors are reported by raising exceptions; the window's standard report shows
// what() as the message text.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The message of an error as the user sees it: "." is appended when the text
// is not empty and its last character sorts after "." (bytes compared
// unsigned, so any non-ASCII ending gets one too).
std::string ErrorText(std::string_view message);

// Floating-point invalid operation: a conversion of NaN or of a value outside
// the 32-bit integer range, 0/0.
class EInvalidOp : public Exception {
 public:
  EInvalidOp();
};

// A fatal decoder error; what() is "Erreur JPEG #<code>".
class EJPEG : public Exception {
 public:
  explicit EJPEG(int code);
  int Code() const { return code_; }

 private:
  int code_;
};

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::EInvalidOp;
using satview::EJPEG;
using satview::Exception;
