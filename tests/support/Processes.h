#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "settings/Settings.h"

namespace satview::test {

// A private directory (mode 0700) removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A child process whose standard output and error go to a file. The destructor
// sends SIGTERM, waits a bounded time, then SIGKILL, and reaps it.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Running();
  pid_t Pid() const { return pid_; }
  // The exit status once Running() has seen it end normally; -1 before, or
  // when a signal ended it.
  int ExitStatus() const { return exit_status_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
};

// The full path of an executable found in $PATH; empty when there is none.
std::string FindInPath(const std::string& name);

// Letters and digits drawn at random: made-up credentials of one run.
std::string RandomToken(size_t length);

// A free TCP port on 127.0.0.1 at the time of the call.
uint16_t FreeLoopbackPort();

// True once something accepts TCP connections on 127.0.0.1:port.
bool AcceptsConnections(uint16_t port);

// A tinyproxy in the foreground on a free loopback port that demands Basic
// authentication with credentials made up for this run. Its configuration
// (holding the password) lives in a private directory; the password is never
// put on a command line or printed. Raises std::runtime_error when tinyproxy is
// missing or does not come up.
class TinyproxyProcess {
 public:
  TinyproxyProcess();
  uint16_t Port() const { return port_; }
  const std::string& Username() const { return username_; }
  const std::string& Password() const { return password_; }
  // satview's settings for reaching tileServer ("host:port") through this
  // proxy with its credentials.
  TSettings SettingsFor(const std::string& tileServer) const;
  // What tinyproxy has logged so far (warnings and errors).
  std::string Log() const;

 private:
  TempDir dir_;
  std::string username_;
  std::string password_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// The satview-tileserver executable (path given at build time) listening on a
// port of 127.0.0.1 it chose itself; the port, and whether it serves HTTPS
// (extra_args with --tls-cert and --tls-key), are read from what it prints.
class TileServerProcess {
 public:
  explicit TileServerProcess(const std::string& executable, std::vector<std::string> extra_args = {});
  uint16_t Port() const { return port_; }
  // "127.0.0.1:PORT", the form TileServerHost takes.
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // True when it announced "listening on https://...".
  bool Tls() const { return tls_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string BaseUrl() const { return (tls_ ? "https://" : "http://") + HostPort(); }
  pid_t Pid() const { return process_->Pid(); }
  // Everything it has printed so far (with --log, one line per request).
  std::string Output() const;
  // Output once it has held still for a while: a request is logged once its
  // answer is out, so a client that has just ended may still be logged.
  std::string SettledOutput() const;
  // With --log, the requests logged so far (SettledOutput's "GET " lines).
  int LoggedRequests() const;

 private:
  TempDir dir_;
  uint16_t port_ = 0;
  bool tls_ = false;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace satview::test
