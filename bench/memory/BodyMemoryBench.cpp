// Peak memory of `satview render` when every tile server answer is a body
// without a length that goes on and on (here: SIZE MiB, then close). A
// loopback server answers every connection at once on a thread of its own, so
// that all of satview's connections receive together. Prints, for each run,
// the fill's summary, its exit status, the time and the peak resident memory
// of the satview process (its VmHWM, from wait4's ru_maxrss).
//
// The HTTP/2 run puts nginx (TLS with a CA made for the run, h2 by ALPN) in
// front of that server and asks a template's service for 64 tiles at once,
// as streams of one connection: its peak must stay under 300 MB.
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/ProxyPeers.h"
#include "tests/support/TestCertificates.h"

extern char** environ;

namespace {

// Accepts on 127.0.0.1 and answers each connection on its own thread:
// "200 OK" without Content-Length, then bodyBytes of 0xFF, then close.
class TEndlessBodyServer {
 public:
  explicit TEndlessBodyServer(size_t bodyBytes) : body_bytes_(bodyBytes) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so the kernel picks a free one and getsockname reads it
    // back. The socket listens before the thread starts: once the constructor returns, Port() is
    // valid and early connections wait in the backlog.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Accept(); });
  }
  // The order matters. The accepting thread is joined first because it alone adds to connections_;
  // after that the list can no longer change while its threads are joined. The listening socket is
  // closed last, when no thread polls it any more.
  ~TEndlessBodyServer() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : connections_) t.join();
    ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms timeout lets the loop look at stop_ again when nobody connects; a plain accept
      // would block the destructor's join.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Finished threads stay in the list until the destructor joins them.
      if (client >= 0) connections_.emplace_back([this, client] { Serve(client); });
    }
  }
  void Serve(int client) {
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the request's header. The search covers all the text so
    // far because the four bytes may arrive split over two reads. The request's content does not
    // matter: every one gets the same answer.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(client);
        return;
      }
      request.append(buffer, static_cast<size_t>(n));
    }
    // With no length given, HTTP/1.1 lets the body run until the connection closes, so the client
    // cannot know its size beforehand.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n";
    ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    // One 64 KiB block is sent again and again, so a large body costs this process little memory:
    // 63 MiB is 1008 full blocks.
    const std::string chunk(1 << 16, '\xFF');
    for (size_t sent = 0; sent < body_bytes_ && !stop_;) {
      // send may take less than it is offered, so sent grows by what was really taken, and min
      // trims the last piece. MSG_NOSIGNAL turns a client that has gone away into an error return;
      // without it SIGPIPE would end the benchmark.
      const ssize_t n =
          ::send(client, chunk.data(), std::min(chunk.size(), body_bytes_ - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(client);
  }

  size_t body_bytes_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the accepting and serving threads read it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
};

struct TRun {
  const char* name;
  // Added after the arguments that all the runs share.
  std::vector<std::string> flags;
};

struct TResult {
  // Stays -1 when the process was ended by a signal instead of exiting.
  int exit = -1;
  double seconds = 0;
  double peakMb = 0;
  std::string output;
};

// Runs satview with args in a home of its own; its output goes to a file.
TResult RunSatview(std::vector<std::string> args, const std::filesystem::path& dir) {
  const std::string env0 = "HOME=" + (dir / "home").string();
  const std::string env1 = "XDG_CACHE_HOME=" + (dir / "cache").string();
  const std::string env2 = "XDG_CONFIG_HOME=" + (dir / "config").string();
  // The child gets these three variables and nothing else, so settings in the caller's environment
  // cannot change the result. envp only points into the strings above, which must live until the
  // spawn.
  char* envp[] = {const_cast<char*>(env0.c_str()), const_cast<char*>(env1.c_str()),
                  const_cast<char*>(env2.c_str()), nullptr};
  std::vector<char*> argvp;
  // args is a copy owned by this function, which gives posix_spawn the writable strings its
  // signature asks for. The list must not change after this, as argvp points into it.
  for (std::string& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);
  const std::string log = (dir / "log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output is opened first and then duplicated as standard error, so both share one file
  // offset and neither overwrites the other. O_TRUNC clears what the run before left in the log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first argument has to be a path to the program.
  if (posix_spawn(&pid, argvp[0], &actions, nullptr, argvp.data(), envp) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
  // largest peak of all children so far, and a small run after a big one would show the wrong
  // figure.
  wait4(pid, &status, 0, &usage);
  TResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Linux gives ru_maxrss in KiB: 307200 becomes 300.
  result.peakMb = usage.ru_maxrss / 1024.0;
  std::ifstream in(log);
  std::stringstream output;
  output << in.rdbuf();
  result.output = output.str();
  return result;
}

void Print(const char* name, const TResult& result) {
  std::printf("%-26s exit %d, %5.1f s, peak %6.1f MB\n%s\n", name, result.exit, result.seconds, result.peakMb,
              result.output.c_str());
  // Shows each result before the next run starts, even when the output goes to a pipe.
  std::fflush(stdout);
}

constexpr double kHttp2PeakGoalMb = 300;

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 63;
  std::string size = "1000x1000";
  std::string http2Size = "4000x4000";
  bool http1 = true;
  bool http2 = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--body-mib" && i + 1 < argc) {
      mib = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--size" && i + 1 < argc) {
      size = argv[++i];
    } else if (a == "--http2-size" && i + 1 < argc) {
      http2Size = argv[++i];
    } else if (a == "--http2-only") {
      http1 = false;
    } else if (a == "--no-http2") {
      http2 = false;
    } else {
      // An option whose value is missing also ends up here. Asking for help exits with 0, anything
      // else with 2.
      std::fprintf(stderr,
                   "usage: %s [--body-mib N] [--size WxH] [--http2-size WxH] [--http2-only | --no-http2]\n"
                   "   (default 63, 1000x1000, 4000x4000)\n",
                   argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  // Takes the body size in bytes: 63 becomes 66060288. The same server serves the plain runs and
  // stands behind nginx later.
  TEndlessBodyServer server(mib << 20);
  satview::test::TempDir dir;
  const std::string serverHost = "127.0.0.1:" + std::to_string(server.Port());
  if (http1) {
    // One plain run, each of the two options alone, then both together, so that the effect of each
    // on the peak can be told apart.
    const TRun runs[] = {
        {"one connection", {}},
        {"--fast", {"--fast"}},
        {"--connections 16", {"--connections", "16"}},
        {"--fast --connections 16", {"--fast", "--connections", "16"}},
    };
    std::printf("bodies of %zu MiB without a length, preset 1 at %s\n", mib, size.c_str());
    for (const TRun& run : runs) {
      std::vector<std::string> args = {SATVIEW_EXECUTABLE,
                                       "render",
                                       "--preset",
                                       "1",
                                       "--size",
                                       size,
                                       "--output",
                                       (dir.Path() / "p.png").string(),
                                       "--tile-server-host",
                                       serverHost,
                                       "--tile-pause-ms",
                                       "0"};
      args.insert(args.end(), run.flags.begin(), run.flags.end());
      Print(run.name, RunSatview(args, dir.Path()));
    }
  }
  // The plain runs have no goal of their own, so without the HTTP/2 part the exit status is 0.
  if (!http2) return 0;
  const satview::test::TestPki pki = satview::test::MakeTestPki(dir.Path(), {"127.0.0.1"});
  satview::test::NginxProcess nginx(serverHost, pki.certPem, pki.keyPem, true);
  std::printf("over HTTP/2: nginx with TLS in front of the same server, preset 1 at %s\n", http2Size.c_str());
  const TResult result =
      RunSatview({SATVIEW_EXECUTABLE, "--tile-url", "https://" + nginx.HostPort() + "/tiles/{z}/{x}/{y}.jpg",
                  "--tls-ca-file", pki.caPem.string(), "--connections", "64", "render", "--preset", "1",
                  "--size", http2Size, "--output", (dir.Path() / "h2.png").string(), "--fast"},
                 dir.Path());
  Print("HTTP/2 --fast, 64 streams", result);
  // nginx's log: how many tiles were asked, and over how many connections.
  const std::string log = nginx.ReadLog("access.log");
  std::istringstream lines(log);
  std::string connection, protocol, uri;
  std::set<std::string> connections;
  std::set<std::string> protocols;
  int requests = 0;
  // Reads three fields at a time, separated by any blank or line end. This relies on each log line
  // holding exactly a connection, a protocol and a URI: one field more would shift all that
  // follow.
  while (lines >> connection >> protocol >> uri) {
    ++requests;
    // A set keeps each value once, so its size is the number of different connections: 64 requests
    // that share one connection count as 1 here.
    connections.insert(connection);
    protocols.insert(protocol);
  }
  std::string protocolNames;
  for (const std::string& name : protocols) protocolNames += " " + name;
  std::printf("nginx: %d requests on %zu connections, over%s\n", requests, connections.size(),
              protocolNames.c_str());
  const bool met = result.peakMb < kHttp2PeakGoalMb;
  std::printf("goal: peak under %.0f MB over HTTP/2 with 64 streams: %s (%.1f MB)\n", kHttp2PeakGoalMb,
              met ? "met" : "MISSED", result.peakMb);
  // The exit status follows the HTTP/2 peak, so a script can test the goal.
  return met ? 0 : 1;
}
