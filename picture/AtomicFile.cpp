/*
 * Writes to a temporary name, syncs, closes, then renames. A negative descriptor means closed;
 * together with the committed flag it tells the destructor what to release. Write may be called
 * repeatedly, but not after Close or Commit.
 */
#include "picture/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/Errors.h"

namespace satview {

namespace {

// The process's umask. Linux reports it in /proc; setting and restoring it
// is the fallback, which briefly changes it for every thread.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned mask = 0;
    // The mask is octal; 022 gives the finished file mode 0644.
    if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1) return static_cast<mode_t>(mask);
  }
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

// destination_ must stay declared before temporary_, whose initialiser reads it.
TAtomicFile::TAtomicFile(std::string destination)
    : destination_(std::move(destination)), temporary_(destination_ + ".tmp.XXXXXX") {
  fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    throw Exception("cannot create a temporary file beside '" + destination_ + "': " + std::strerror(errno));
  }
  // mkstemp makes the file private; the finished file gets the mode any
  // newly created file would get.
  if (fchmod(fd_, 0666 & ~CurrentUmask()) != 0) {
    // The text is built first because close and unlink may change errno. Cleanup is done by hand,
    // as a throwing constructor gets no destructor call.
    const std::string message = ErrorText("cannot create");
    close(fd_);
    unlink(temporary_.c_str());
    throw Exception(message);
  }
}

TAtomicFile::~TAtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temporary_.c_str());
}

std::string TAtomicFile::ErrorText(const std::string& what) const {
  return what + " '" + destination_ + "': " + std::strerror(errno);
}

void TAtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0) throw Exception("cannot write '" + destination_ + "': the file is closed");
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      throw Exception(ErrorText("cannot write"));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void TAtomicFile::Close() {
  if (fd_ < 0) return;
  if (fsync(fd_) != 0) throw Exception(ErrorText("cannot write"));
  const int fd = fd_;
  // Cleared before close, so that after a failure the destructor does not close a number another
  // thread may have reused.
  fd_ = -1;
  if (close(fd) != 0) throw Exception(ErrorText("cannot write"));
}

void TAtomicFile::Commit() {
  if (committed_) return;
  Close();
  if (rename(temporary_.c_str(), destination_.c_str()) != 0) {
    throw Exception(ErrorText("cannot replace"));
  }
  // Set only after the rename, so that when it fails the destructor still removes the temporary
  // file.
  committed_ = true;
}

}  // namespace satview
