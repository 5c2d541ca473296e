#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace satview::test {

// What the peer does on one connection once the client's request head (up to
// the empty line) has arrived, or the first bytes of a TLS ClientHello.
struct ScriptedAnswer {
  enum class Then {
    Close,     // send the bytes, then close
    KeepOpen,  // send the bytes, then hold the connection until the client closes
    Reset,     // send the bytes, give the client a moment to read them, then reset the connection
  };
  std::string bytes;
  Then then = Then::Close;
  bool never_answer = false;                // send nothing, hold the connection open
  std::chrono::milliseconds byte_delay{0};  // > 0: trickle the bytes one at a time
};

// A loopback TCP server on a free port that records every byte each client
// sends and answers with scripted bytes, one connection at a time. It stops in
// its destructor, also while a client is connected.
class ScriptedPeer {
 public:
  using Responder = std::function<ScriptedAnswer(const std::string& request)>;

  explicit ScriptedPeer(ScriptedAnswer answer);
  explicit ScriptedPeer(Responder responder);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t Port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string HostPort() const;

  // The exact bytes received on connection `index` (0 = first), once that
  // connection has ended; waits up to `wait` for it. Fails the current test
  // (and returns an empty string) if it has not ended by then.
  std::string Received(size_t index = 0, std::chrono::milliseconds wait = std::chrono::seconds(10)) const;
  // Connections accepted so far.
  size_t Connections() const;

 private:
  void Run();
  void Serve(int fd, size_t index);

  Responder responder_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> received_;
  std::vector<bool> finished_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace satview::test
