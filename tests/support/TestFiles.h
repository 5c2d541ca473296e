#pragma once

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>

namespace satview::test {

// A file's bytes, or empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);
// Writes bytes as the whole file, replacing what was there.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// While alive, files of this process cannot grow past the limit: a write
// beyond it fails with EFBIG, which SQLite and the picture writers meet as
// they would a full disk. SIGXFSZ is ignored meanwhile.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

}  // namespace satview::test
