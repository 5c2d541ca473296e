/*
 * Reads and writes whole files as raw bytes, and caps file growth for a scope by changing the
 * process-wide limit and signal handler, then restoring both.
 */
#include "tests/support/TestFiles.h"

#include <fstream>
#include <sstream>

namespace satview::test {

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TFileSizeLimit::TFileSizeLimit(rlim_t bytes) {
  getrlimit(RLIMIT_FSIZE, &saved_);
  // Ignored before the limit drops, since SIGXFSZ ends the process by default.
  previous_ = std::signal(SIGXFSZ, SIG_IGN);
  // Keeps the hard limit, so the destructor may raise the soft one again.
  rlimit limit = saved_;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

TFileSizeLimit::~TFileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &saved_);
  std::signal(SIGXFSZ, previous_);
}

}  // namespace satview::test
