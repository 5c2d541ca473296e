#include "picture/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/Errors.h"
#include "base/Text.h"
#include "picture/StaleTemporaries.h"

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

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string Shown(const std::string& path) {
  return HasControlChar(path) ? QuoteForMessage(path) : "'" + path + "'";
}

// Where the rename must go for destination, and the mode of the file it
// replaces (nullopt: a new name). Throws for anything a rename must not replace.
std::string ResolveTarget(const std::string& destination, std::optional<mode_t>& existing) {
  struct stat st {};
  if (lstat(destination.c_str(), &st) != 0) {
    if (errno == ENOENT) return destination;
    throw Exception("cannot write " + Shown(destination) + ": " + std::strerror(errno));
  }
  std::string target = destination;
  if (S_ISLNK(st.st_mode)) {
    if (stat(destination.c_str(), &st) != 0) {
      if (errno == ENOENT)
        throw Exception("cannot write " + Shown(destination) + ": it is a link to nothing");
      throw Exception("cannot write " + Shown(destination) + ": " + std::strerror(errno));
    }
    if (S_ISREG(st.st_mode)) {
      char* resolved = realpath(destination.c_str(), nullptr);
      if (resolved == nullptr)
        throw Exception("cannot write " + Shown(destination) + ": " + std::strerror(errno));
      target = resolved;
      std::free(resolved);
    }
  }
  if (!S_ISREG(st.st_mode)) {
    throw Exception(
        "cannot write " + Shown(destination) + ": it is " + KindOf(st.st_mode) +
        (S_ISDIR(st.st_mode) ? "" : "; only a regular file is replaced, or - for standard output"));
  }
  existing = st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};
  return target;
}

// The temporary files alive now, for RemoveTemporaryFiles. A signal handler
// may read a slot at any moment, so each slot owns a fixed buffer (nothing is
// allocated or freed under the handler's feet) and a state that says whether
// its name is whole: free, being written, or ready to be removed.
constexpr int kTemporarySlots = 16;
constexpr int kSlotFree = 0;
constexpr int kSlotWriting = 1;
constexpr int kSlotReady = 2;
std::atomic<int> g_slotState[kTemporarySlots];
char g_temporaries[kTemporarySlots][PATH_MAX];

int RecordTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    int expected = kSlotFree;
    if (g_slotState[i].compare_exchange_strong(expected, kSlotWriting)) {
      std::memcpy(g_temporaries[i], path.c_str(), path.size() + 1);
      g_slotState[i].store(kSlotReady);
      return i;
    }
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0) g_slotState[slot].store(kSlotFree);
}

}  // namespace

void RemoveTemporaryFiles() noexcept {
  for (int i = 0; i < kTemporarySlots; ++i)
    if (g_slotState[i].load() == kSlotReady) unlink(g_temporaries[i]);
}

void CheckReplaceable(const std::string& destination) {
  if (destination == TAtomicFile::kStandardOutput) return;
  std::optional<mode_t> existing;
  const std::string target = ResolveTarget(destination, existing);
  std::filesystem::path dir = std::filesystem::path(target).parent_path();
  if (dir.empty()) dir = ".";
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    throw Exception("cannot write into " + Shown(dir.string()) + ": " + std::strerror(errno));
}

TAtomicFile::TAtomicFile(std::string destination) : destination_(std::move(destination)) {
  if (destination_ == kStandardOutput) {
    stream_ = true;
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) throw Exception(std::string("cannot write to standard output: ") + std::strerror(errno));
    return;
  }
  std::optional<mode_t> existing;
  target_ = ResolveTarget(destination_, existing);
  // What a killed run left here goes first; this run's name carries its
  // pid, so that a later run can tell whether its maker is gone.
  RemoveStaleTemporaries(target_);
  temporary_ = TemporaryTemplate(target_, getpid());
  fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    throw Exception("cannot create a temporary file beside '" + destination_ + "': " + std::strerror(errno));
  }
  slot_ = RecordTemporary(temporary_);
  // mkstemp makes the file private; the finished file gets the mode of the
  // file it replaces, else the mode any newly created file would get.
  if (fchmod(fd_, existing ? *existing : 0666 & ~CurrentUmask()) != 0) {
    const std::string message = ErrorText("cannot create");
    close(fd_);
    unlink(temporary_.c_str());
    ForgetTemporary(slot_);
    throw Exception(message);
  }
}

TAtomicFile::~TAtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !stream_) unlink(temporary_.c_str());
  ForgetTemporary(slot_);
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
  // A pipe or terminal cannot be synced (EINVAL); its bytes are written.
  if (fsync(fd_) != 0 && !(stream_ && errno == EINVAL)) throw Exception(ErrorText("cannot write"));
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw Exception(ErrorText("cannot write"));
}

void TAtomicFile::Commit() {
  if (committed_) return;
  Close();
  if (stream_) {
    committed_ = true;
    return;
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw Exception(ErrorText("cannot replace"));
  }
  committed_ = true;
  ForgetTemporary(slot_);
}

}  // namespace satview
