/*
 * Runs one program to its end and returns its exit status with what it printed. RunProgram sends
 * both outputs to files in scratch, while RunProgramWithTerminal gives the child a pseudo-terminal
 * as standard error. Reap then waits for the child, collecting terminal text as it goes, and the
 * files are read once it has ended. A later run in the same scratch folder overwrites them.
 */
#include "tests/support/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace satview::test {
namespace {

// A child still running after this is killed and reported with status -1.
constexpr auto kLimit = std::chrono::seconds(60);

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Owns copies of the strings and a null-terminated pointer array into them, the form posix_spawn
// takes. The pointers refer to this object's storage, so a copy of the object would still point
// into the original.
struct Strings {
  explicit Strings(const std::vector<std::string>& items) : storage(items) {
    for (std::string& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Becomes the child's whole environment; nothing is inherited from the test.
std::vector<std::string> EnvironmentList(const std::map<std::string, std::string>& environment) {
  std::vector<std::string> list;
  for (const auto& [name, value] : environment) list.push_back(name + "=" + value);
  return list;
}

// Waits for the child within the limit, draining `terminal` (if any) meanwhile.
int Reap(pid_t pid, int terminal, std::string* terminalText) {
  const auto giveUp = std::chrono::steady_clock::now() + kLimit;
  int status = 0;
  for (;;) {
    if (terminal >= 0) {
      pollfd p{terminal, POLLIN, 0};
      // Reading while the child runs keeps it from blocking on a full terminal buffer. The 10 ms
      // wait also paces the loop, as the sleep does without a terminal.
      while (poll(&p, 1, 10) > 0) {
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        // On Linux, reading fails once no process holds the terminal's other end, so an error here
        // counts as the end of output.
        if (n <= 0) break;
        terminalText->append(buffer, static_cast<size_t>(n));
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // What the child wrote last may still wait in the terminal.
      pollfd p{terminal, POLLIN, 0};
      while (terminal >= 0 && poll(&p, 1, 0) > 0) {
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        terminalText->append(buffer, static_cast<size_t>(n));
      }
      break;
    }
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped, so no zombie is left.
      waitpid(pid, &status, 0);
      return -1;
    }
  }
  // An end by signal gives -1, the same as a time-out.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / "stdout";
  const std::filesystem::path err = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Files, unlike pipes, can't fill up and stall a child that nobody reads from while it runs.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Strings args(argv);
  Strings env(EnvironmentList(environment));
  pid_t pid = -1;
  // posix_spawn doesn't search PATH, so argv[0] has to be a path.
  const int rc =
      posix_spawn(&pid, args.pointers[0], &actions, nullptr, args.pointers.data(), env.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  ProgramResult result;
  result.status = Reap(pid, -1, nullptr);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

ProgramResult RunProgramWithTerminal(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment,
                                     const std::filesystem::path& scratch) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  const std::filesystem::path out = scratch / "stdout";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard error is now a terminal for the child, while its output still goes to a file, so a
  // program that tests for one sees the difference.
  posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, master);
  Strings args(argv);
  Strings env(EnvironmentList(environment));
  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, args.pointers[0], &actions, nullptr, args.pointers.data(), env.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy. Keeping this one open would hide from the master that the child's
  // side has closed.
  close(slave);
  if (rc != 0) {
    close(master);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  ProgramResult result;
  // The text comes as the terminal passes it on, by default with "\r\n" where the child wrote
  // "\n".
  result.status = Reap(pid, master, &result.err);
  close(master);
  result.out = ReadFile(out);
  return result;
}

}  // namespace satview::test
