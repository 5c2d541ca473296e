#pragma once

#include "base/Errors.h"

namespace satview {

// A tile cache that cannot be used: a file that is not ours, damaged, locked
// for too long, or a folder that cannot be made. The message names the file.
// CannotWrite() tells the cache's place could not take what was written (a
// full disk, a read-only file or folder): a fill may then go on without
// storing, where a file that is not ours or damaged must stop it. Locked()
// tells another program held the file beyond the busy time-out: it cannot be
// written now, and perhaps not even read.
class ECacheError : public Exception {
 public:
  explicit ECacheError(const std::string& message, bool cannotWrite = false, bool locked = false)
      : Exception(message), cannot_write_(cannotWrite || locked), locked_(locked) {}
  bool CannotWrite() const { return cannot_write_; }
  bool Locked() const { return locked_; }

 private:
  bool cannot_write_;
  bool locked_;
};

// A read of the cache that ran past its time bound (a "tiles" view that
// computes, in a file made to look like a cache): that tile is missing.
class ECacheReadTimeout : public ECacheError {
 public:
  using ECacheError::ECacheError;
};

}  // namespace satview
