/*
 * Builds the names of temporary files and clears away those whose process is gone.
 * RemoveStaleTemporaries scans the target's folder for names that begin with the target's own name
 * and ".tmp.", reads the pid back from the rest, and unlinks an entry once pid, file type and
 * owner have passed. TemporaryTemplate and PidOf must agree on the form, or leftovers are no
 * longer recognised.
 */
#include "picture/StaleTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace satview {

namespace {

// What mkstemp puts in place of XXXXXX.
constexpr size_t kRandomLength = 6;

bool IsRandomChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The pid in "PID.XXXXXX", or 0 when rest is not of that form.
pid_t PidOf(std::string_view rest) {
  const size_t dot = rest.find('.');
  // For "4711.Ab3xYz" dot is 4 and 11 - 4 - 1 = 6 characters follow, so it passes.
  if (dot == std::string_view::npos || dot == 0 || rest.size() - dot - 1 != kRandomLength) return 0;
  for (char c : rest.substr(dot + 1))
    if (!IsRandomChar(c)) return 0;
  long long pid = 0;
  const char* end = rest.data() + dot;
  const auto [ptr, ec] = std::from_chars(rest.data(), end, pid);
  // Parsing stops at the first non-digit, so "47x1" ends short of the dot and is refused; a minus
  // sign does parse, hence the range check.
  if (ec != std::errc() || ptr != end || pid <= 0 || pid > INT32_MAX) return 0;
  return static_cast<pid_t>(pid);
}

std::string FolderOf(const std::string& target) {
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/p.tif" must give "/", as the text before its slash is empty.
  return slash == 0 ? "/" : target.substr(0, slash);
}

std::string NameOf(const std::string& target) {
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

}  // namespace

std::string TemporaryTemplate(const std::string& target, pid_t pid) {
  return target + ".tmp." + std::to_string(pid) + ".XXXXXX";
}

bool ProcessMayBeAlive(pid_t pid) {
  // kill takes zero and negative values as process groups, not as one process.
  if (pid <= 0) return true;
  // Signal 0 delivers nothing and only checks the pid; EPERM still means that a process exists.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

int RemoveStaleTemporaries(const std::string& target) noexcept {
  try {
    const std::string prefix = NameOf(target) + ".tmp.";
    DIR* dir = ::opendir(FolderOf(target).c_str());
    if (dir == nullptr) return 0;
    const int fd = ::dirfd(dir);
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (!name.starts_with(prefix)) continue;
      const pid_t pid = PidOf(name.substr(prefix.size()));
      // A dead writer's pid may since have passed to another process; its file then stays until a
      // later call.
      if (pid == 0 || pid == self || ProcessMayBeAlive(pid)) continue;
      // Looked at where it is, without following a link put in its place.
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) || st.st_uid != user) continue;
      // A file that another run removed first fails here and is not counted.
      if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
  } catch (...) {
    return 0;
  }
}

}  // namespace satview
