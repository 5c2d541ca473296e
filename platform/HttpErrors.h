#pragma once

#include <string>

#include "base/Errors.h"

namespace satview {

// Any failure of an HTTP request: connection, time limit, protocol, or a
// status that is not a success.
class EHttpError : public Exception {
 public:
  using Exception::Exception;
};

// A status the client does not accept (non-2xx, or any answer with a Location).
class EHttpProtocolError : public EHttpError {
 public:
  EHttpProtocolError(int code, const std::string& text);
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

}  // namespace satview
