/*
 * Opens, checks and reads a file through one descriptor, so the type and size limits are tested on
 * the same file whose bytes are returned.
 */
#include "local/TileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/FileDescriptor.h"

namespace satview {

TTileFileRead ReadTileFile(const std::string& path, uint64_t limit) {
  using TProblem = TTileFileRead::TProblem;
  TTileFileRead result;
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the S_ISREG test
  // below can refuse it.
  TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) {
    result.Error = errno;
    result.Problem =
        result.Error == ENOENT || result.Error == ENOTDIR ? TProblem::Missing : TProblem::Unreadable;
    return result;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    result.Error = errno;
    result.Problem = TProblem::Unreadable;
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.Problem = TProblem::NotRegular;
    return result;
  }
  if (static_cast<uint64_t>(info.st_size) > limit) {
    result.Problem = TProblem::TooLarge;
    return result;
  }
  // The size is what fstat saw; a file that shrinks meanwhile gives what it
  // still holds, one that grows no more than that.
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.Get(), bytes.data() + got, bytes.size() - got);
    // A signal arrived before any byte was read; got is unchanged, so the same range is asked for
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.Error = errno;
      result.Problem = TProblem::Unreadable;
      return result;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // If fstat saw 1000 bytes and the file ended at 600, this drops the 400 padding zeros.
  bytes.resize(got);
  result.Bytes = std::move(bytes);
  return result;
}

}  // namespace satview
