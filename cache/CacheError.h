#pragma once

#include "base/Errors.h"

namespace satview {

// A tile cache that cannot be used: a file that is not ours, damaged, locked
// for too long, or a folder that cannot be made. The message names the file.
class ECacheError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace satview
