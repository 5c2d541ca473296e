#pragma once

#include <string>
#include <string_view>

namespace satview {

// A file that appears at its destination whole or not at all. The bytes go
// to a temporary file in the destination's folder (so the final rename stays
// within one file system), which replaces the destination only on Commit.
// Destroyed without a successful Commit, it removes the temporary file and
// leaves whatever was at the destination untouched. The temporary file's
// name carries the process's pid; temporary files of the same destination
// whose process is dead (a run killed by SIGKILL) are removed when the next
// one is made (see StaleTemporaries).
//
// Only a new name or a regular file is replaced: a rename would put a file in
// place of a device, a FIFO or a socket, and cannot replace a folder, so those
// are refused before anything is created. A link to a regular file replaces
// the file it points to and stays a link. A replaced file keeps its
// permission bits.
//
// kStandardOutput ("-") is written as a stream to standard output instead:
// nothing is renamed, and what was written stays written on failure.
class TAtomicFile {
 public:
  static constexpr std::string_view kStandardOutput = "-";

  // Throws Exception when the destination cannot be replaced or the
  // temporary file cannot be created.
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
  std::string target_;  // where the rename goes: the destination, or the file its link names
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
  bool stream_ = false;
  int slot_ = -1;  // where RemoveTemporaryFiles finds the temporary file
};

// Throws Exception unless a TAtomicFile could replace destination: it is
// kStandardOutput, names nothing yet, or is (or links to) a regular file, in
// a folder where a file can be created. Creates nothing.
void CheckReplaceable(const std::string& destination);

// Removes the temporary file of every TAtomicFile alive in the process.
// Async-signal-safe: a handler for SIGINT or SIGTERM calls it before the
// process ends, so that an interrupted export leaves nothing behind.
void RemoveTemporaryFiles() noexcept;

}  // namespace satview
