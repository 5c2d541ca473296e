#pragma once

#include <string>
#include <string_view>

namespace satview {

// A file that appears at its destination whole or not at all. The bytes go
// to a temporary file in the destination's folder (so the final rename stays
// within one file system), which replaces the destination only on Commit.
// Destroyed without a successful Commit, it removes the temporary file and
// leaves whatever was at the destination untouched.
class TAtomicFile {
 public:
  // Throws Exception when the temporary file cannot be created.
  explicit TAtomicFile(std::string destination);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Open until Close or Commit; the file stays owned by this object.
  int Fd() const { return fd_; }
  const std::string& Destination() const { return destination_; }
  const std::string& TemporaryPath() const { return temporary_; }

  // Writes all of bytes; throws Exception on failure.
  void Write(std::string_view bytes);
  // Flushes the bytes to the disk and closes the file, still under its
  // temporary name. Lets several files be completed before any is renamed.
  void Close();
  // Close (if not done yet), then rename over the destination.
  void Commit();

  // The message for a failed operation on this file, with errno's text.
  std::string ErrorText(const std::string& what) const;

 private:
  std::string destination_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace satview
