#include "cache/DamageMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/FileDescriptor.h"

namespace satview {

namespace {

// The text is for a reader of the folder; a long SQLite message says no more.
constexpr size_t kMaxMarkText = 1000;

}  // namespace

std::filesystem::path DamageMarkOf(const std::filesystem::path& cacheFile) {
  return std::filesystem::path(cacheFile.string() + "-damaged");
}

void MarkDamaged(const std::filesystem::path& cacheFile, std::string_view why) noexcept {
  try {
    const std::filesystem::path mark = DamageMarkOf(cacheFile);
    // O_EXCL: the first verdict stays; O_NOFOLLOW: a link put in its place
    // does not make this write somewhere else.
    TFileDescriptor fd(::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0) return;
    std::string text(why.substr(0, kMaxMarkText));
    text += "\n";
    const ssize_t written = ::write(fd.Get(), text.data(), text.size());
    (void)written;
  } catch (...) {
  }
}

bool IsMarkedDamaged(const std::filesystem::path& cacheFile) {
  struct stat st {};
  return ::lstat(DamageMarkOf(cacheFile).c_str(), &st) == 0;
}

void ClearDamageMark(const std::filesystem::path& cacheFile) noexcept {
  try {
    ::unlink(DamageMarkOf(cacheFile).c_str());
  } catch (...) {
  }
}

}  // namespace satview
