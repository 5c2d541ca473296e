#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace satview {

// One tile file read whole, or why it was not.
struct TTileFileRead {
  enum class TProblem {
    None,        // Bytes holds the whole file
    Missing,     // no such file (or a folder on the way is missing)
    NotRegular,  // a folder, FIFO, device or socket
    TooLarge,    // more bytes than the limit
    Unreadable,  // the system refused it; Error says why
  };
  std::optional<std::string> Bytes;
  TProblem Problem = TProblem::None;
  int Error = 0;  // errno when Unreadable
};

// Reads path whole when it is a regular file (a link to one is followed) of
// at most limit bytes. It is opened without blocking and checked before any
// byte is read, so a FIFO or device named by mistake is refused rather than
// waited on, and a huge file costs nothing.
TTileFileRead ReadTileFile(const std::string& path, uint64_t limit);

}  // namespace satview
