#pragma once

#include <unistd.h>

#include <utility>

namespace satview {

// The one owner of a POSIX file descriptor (a file or a socket): closes it on
// destruction. A negative value owns nothing. Moving hands the descriptor on
// and leaves the source owning nothing.
class TFileDescriptor {
 public:
  TFileDescriptor() = default;
  explicit TFileDescriptor(int fd) : fd_(fd) {}
  ~TFileDescriptor() { Reset(); }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(other.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it: the caller owns it now (for
  // example to close it and see whether buffered data reached the disk).
  int Release() { return std::exchange(fd_, -1); }

  // Closes the descriptor owned so far and owns fd instead.
  void Reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

}  // namespace satview
