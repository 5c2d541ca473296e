/*
 * Starts helper programs for tests and ends them again, on loopback ports and in private temporary
 * folders. ChildProcess is the base: it spawns, polls and reaps one process, and the two server
 * classes hold one beside a TempDir. TinyproxyProcess picks a port, writes it into a configuration
 * and probes until a connection succeeds, while TileServerProcess lets the server choose and reads
 * the port from its output. Both declare the process after the folder, so the process has ended
 * before its files are removed.
 */
#include "tests/support/Processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace satview::test {

namespace {

using namespace std::chrono_literals;

// Time for one start attempt, so three failed tinyproxy attempts can take about 30 s.
constexpr auto kStartLimit = 10s;
constexpr auto kStopLimit = 5s;

// A file that can't be opened yields an empty string, which lets callers poll for output that
// isn't there yet.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FindExecutable(const std::string& name) { return !FindInPath(name).empty(); }

}  // namespace

// Returns the first match in PATH order and skips empty entries. With PATH unset it searches
// /usr/bin and /bin.
std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return "";
}

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so it needs a writable string, and path_ is taken from
  // it afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "satview-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::chmod(path_.c_str(), 0700);
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  // The pointers borrow from argv, which outlives the spawn call. The list must end in a null
  // pointer.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Must follow the opening of standard output. Both descriptors then share one file offset, so
  // errors and output follow each other in the file instead of overwriting each other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // Searches PATH for a bare name and hands the child this process's whole environment.
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno isn't consulted.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

// Also reaps: the first call after the child ends collects its status. From then on pid_ may
// belong to another process, so reaped_ bars further waits and, through the destructor's first
// check, signals.
bool ChildProcess::Running() {
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    // An end by signal leaves exit_status_ at -1.
    if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
  }
  return !reaped_;
}

ChildProcess::~ChildProcess() {
  if (!Running()) return;
  ::kill(pid_, SIGTERM);
  // The polling reaps the child as soon as it ends, so a quick exit on SIGTERM costs about 10 ms,
  // not the whole limit.
  const auto give_up = std::chrono::steady_clock::now() + kStopLimit;
  while (Running() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  if (Running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Binds to port 0, which makes the kernel pick a free port, and asks which one it got. The socket
// is closed before returning, so nothing reserves the port and the caller should bind it soon.
uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

// Makes a real connection and closes it without sending anything, so the server sees one empty
// connection for each successful probe.
bool AcceptsConnections(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TSettings TinyproxyProcess::SettingsFor(const std::string& tileServer) const {
  TSettings settings;
  settings.TileServerHost = tileServer;
  settings.ProxyServer = "127.0.0.1";
  settings.ProxyPort = port_;
  settings.ProxyUsername = username_;
  settings.ProxyPassword = password_;
  return settings;
}

std::string RandomToken(size_t length) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // The bounds are inclusive and sizeof counts the closing NUL: 62 characters make sizeof 63, and
  // the last index is 61.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string token;
  for (size_t i = 0; i < length; ++i) token += kChars[pick(device)];
  return token;
}

TinyproxyProcess::TinyproxyProcess() : username_("u" + RandomToken(11)), password_(RandomToken(24)) {
  if (!FindExecutable("tinyproxy"))
    throw std::runtime_error("tinyproxy is not installed (scripts/install-deps.sh installs it)");
  const std::filesystem::path config = dir_.Path() / "tinyproxy.conf";
  // A port found free can be taken by someone else before tinyproxy binds it.
  for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
    port_ = FreeLoopbackPort();
    {
      // Creates the file with mode 0600 before the password goes in. The stream below only
      // truncates it, which keeps that mode; a file first created by the stream would get its mode
      // from the umask.
      const int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) throw std::runtime_error("cannot write the tinyproxy configuration");
      ::close(fd);
      std::ofstream out(config, std::ios::trunc);
      out << "Port " << port_ << "\n"
          << "Listen 127.0.0.1\n"
          << "Timeout 30\n"
          << "MaxClients 16\n"
          << "Allow 127.0.0.1\n"
          << "LogLevel Warning\n"
          << "LogFile \"" << (dir_.Path() / "tinyproxy.log").string() << "\"\n"
          << "PidFile \"" << (dir_.Path() / "tinyproxy.pid").string() << "\"\n"
          << "BasicAuth " << username_ << " " << password_ << "\n";
      // No ConnectPort line: tinyproxy then tunnels (CONNECT) to any port,
      // which the HTTPS tests need for servers on ports chosen at run time.
      if (!out) throw std::runtime_error("cannot write the tinyproxy configuration");
    }
    // Held locally until it accepts connections. If it exits or runs out of time, it is ended at
    // the close of this pass, before the next attempt takes another port and rewrites the
    // configuration.
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", config.string()}, dir_.Path() / "tinyproxy.out");
    const auto give_up = std::chrono::steady_clock::now() + kStartLimit;
    while (process->Running() && std::chrono::steady_clock::now() < give_up) {
      if (AcceptsConnections(port_)) {
        // Filling process_ also ends the outer loop.
        process_ = std::move(process);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  if (!process_) throw std::runtime_error("tinyproxy did not start on a loopback port");
}

std::string TinyproxyProcess::Log() const {
  std::ifstream in(dir_.Path() / "tinyproxy.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TileServerProcess::TileServerProcess(const std::string& executable, std::vector<std::string> extra_args) {
  const std::filesystem::path output = dir_.Path() / "tileserver.out";
  std::vector<std::string> argv{executable, "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  process_ = std::make_unique<ChildProcess>(argv, output);
  const auto give_up = std::chrono::steady_clock::now() + kStartLimit;
  while (port_ == 0) {
    // The server announces "...listening on http://127.0.0.1:PORT" (https
    // when it serves TLS) once bound.
    const std::string text = ReadFile(output);
    const size_t at = text.find("listening on");
    // A line is parsed only once its newline is there. Otherwise a read in the middle of a write
    // could take port 43121 for 431.
    const size_t line_end = at == std::string::npos ? std::string::npos : text.find('\n', at);
    if (line_end != std::string::npos) {
      const std::string line = text.substr(at, line_end - at);
      tls_ = line.rfind("listening on https://", 0) == 0;
      const size_t colon = line.rfind(':');
      const long port = colon == std::string::npos ? 0 : std::strtol(line.c_str() + colon + 1, nullptr, 10);
      if (port <= 0 || port > 65535) throw std::runtime_error("tile server printed no port: " + line);
      port_ = static_cast<uint16_t>(port);
      break;
    }
    // Checked after the parsing, so the exception carries what the server printed before it ended.
    if (!process_->Running()) throw std::runtime_error("tile server exited: " + text);
    if (std::chrono::steady_clock::now() > give_up)
      throw std::runtime_error("tile server did not start: " + text);
    std::this_thread::sleep_for(20ms);
  }
}

std::string TileServerProcess::Output() const { return ReadFile(dir_.Path() / "tileserver.out"); }

// Compares readings taken 50 ms apart. It returns after four pauses (200 ms) at the earliest, even
// if nothing changes, and after twenty (1 s) at the latest, even if output is still growing.
std::string TileServerProcess::SettledOutput() const {
  std::string log = Output();
  for (int tries = 0; tries < 20; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string again = Output();
    if (again == log && tries >= 3) break;
    log = again;
  }
  return log;
}

int TileServerProcess::LoggedRequests() const {
  const std::string log = SettledOutput();
  int n = 0;
  // Counts a match only at the start of the text or of a line, so "GET " inside a line isn't taken
  // for another request. Each call waits for the output to settle first.
  for (size_t at = log.find("GET "); at != std::string::npos; at = log.find("GET ", at + 1))
    if (at == 0 || log[at - 1] == '\n') ++n;
  return n;
}

}  // namespace satview::test
