// The tile server under hostile clients, run as its own process so that its
// memory can be read apart from ours: a normal tile request's time while 200
// idle connections and 16 clients sending one byte a second are open, the
// server's memory before and after one request of 4,000,000 header lines, and
// the bytes answered to one Range request of 2,700 ranges. Loopback only;
// every loop is bounded. Usage: tileserver_hostile_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tiles/TileAddress.h"
#include "base/FileDescriptor.h"
#include "tests/support/Processes.h"

using namespace satview;

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using TSocket = std::unique_ptr<TFileDescriptor>;

// Gives null when no socket can be made or the connection fails, so callers test the result before
// use.
TSocket Connect(int port) {
  auto sock = std::make_unique<TFileDescriptor>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock->Get() < 0 || ::connect(sock->Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
  // Bounds each single recv or send at 30 s, so a silent server cannot hang the run; connect has
  // already returned by now.
  timeval limit{30, 0};
  ::setsockopt(sock->Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(sock->Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return sock;
}

// A send may take only part of the data, so the loop moves on by what was taken. MSG_NOSIGNAL
// turns a connection closed by the server into a false result; without it SIGPIPE would end the
// whole bench. After false, part of the data may already be out.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct TExchange {
  // Stays -1 when the connection failed or no HTTP/1.1 status line came back.
  int Status = -1;
  size_t Bytes = 0;  // everything received, head and body
  double Ms = 0;
};

// Sends the request and reads until the answer's Content-Length is complete,
// the server closes, or 30 s pass.
TExchange Exchange(int port, const std::string& request) {
  TExchange result;
  const auto start = TClock::now();
  TSocket sock = Connect(port);
  if (!sock) return result;
  // The result is ignored on purpose of reading on: a server may answer and close before it has
  // taken the whole request, and that answer still counts.
  SendAll(sock->Get(), request.data(), request.size());
  std::string got;
  char buf[65536];
  // npos means the length is not known yet, so the loop then ends only on a close, an error or the
  // time limit.
  size_t want = std::string::npos;
  while (got.size() < want) {
    const ssize_t n = ::recv(sock->Get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    const size_t headEnd = got.find("\r\n\r\n");
    if (want == std::string::npos && headEnd != std::string::npos) {
      const size_t at = got.find("Content-Length: ");
      // Example: a blank line found at 150 and a Content-Length of 5000 give 150 + 4 + 5000 = 5154
      // bytes to wait for. The 16 skips the header's name, colon and space; the test against
      // headEnd keeps a match inside the body from being taken for the header.
      want = at != std::string::npos && at < headEnd ? headEnd + 4 + std::stoul(got.substr(at + 16)) : std::string::npos;
    }
  }
  result.Ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  result.Bytes = got.size();
  // The status digits start at offset 9, and 12 bytes are the least that hold all three of them.
  if (got.rfind("HTTP/1.1 ", 0) == 0 && got.size() >= 12) result.Status = std::atoi(got.c_str() + 9);
  return result;
}

// What is passed as extra must be whole header lines, each with its own CRLF, because the last
// CRLF added here ends the head.
std::string Get(const std::string& key, const std::string& extra = "") {
  return "GET " + TileKeyPath(key) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// VmRSS and VmHWM of a process, in MiB.
struct TMemory {
  double Rss = 0, Peak = 0;
};

// Both values stay 0 when the process is gone. The kernel reports KiB, so 51200 becomes 50 MiB.
TMemory Memory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  TMemory m;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) m.Rss = std::atof(line.c_str() + 6) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) m.Peak = std::atof(line.c_str() + 6) / 1024;
  }
  return m;
}

void PrintMemory(const char* when, pid_t pid) {
  const TMemory m = Memory(pid);
  std::printf("  server memory %-38s VmRSS %7.1f MiB  VmHWM %7.1f MiB\n", when, m.Rss, m.Peak);
}

void PrintTile(const char* when, const TExchange& e) {
  std::printf("  normal tile request %-32s status %d, %zu bytes, %8.2f ms\n", when, e.Status, e.Bytes, e.Ms);
}

}  // namespace

int main() {
  satview::test::TileServerProcess server(SATVIEW_TILESERVER);
  const int port = server.Port();
  const pid_t pid = server.Pid();
  std::printf("satview-tileserver on 127.0.0.1:%d (pid %d)\n", port, static_cast<int>(pid));

  // The same key twice, in this order: the first request has to render the tile so that the second
  // can find it in the cache.
  PrintTile("alone (rendered)", Exchange(port, Get("tqt")));
  PrintTile("alone (cached)", Exchange(port, Get("tqt")));
  PrintMemory("when idle", pid);

  std::vector<TSocket> idle;
  for (int i = 0; i < 200; ++i)
    if (TSocket s = Connect(port)) idle.push_back(std::move(s));
  std::atomic<bool> stopSlow{false};
  std::vector<std::thread> slow;
  for (int i = 0; i < 16; ++i) {
    slow.emplace_back([&, i] {
      TSocket s = Connect(port);
      // At most 20 bytes of this go out, fewer than the request line and the Host header take, so
      // the server never sees a complete request.
      const std::string head = Get("tr") + "X-Pad: " + std::string(64, 'a');
      // One byte a second for at most 20 s.
      for (size_t at = 0; s && at < head.size() && at < 20 && !stopSlow; ++at) {
        if (::send(s->Get(), head.data() + at, 1, MSG_NOSIGNAL) != 1) break;
        // The second is slept in ten pieces so that stopSlow is noticed within about 100 ms and
        // the joins below are short.
        for (int t = 0; t < 10 && !stopSlow; ++t) std::this_thread::sleep_for(100ms);
      }
      (void)i;
    });
  }
  // Gives the slow clients time to connect and send their first bytes before anything is timed.
  std::this_thread::sleep_for(2s);
  std::printf("  %zu idle connections and %zu one-byte-a-second clients open\n", idle.size(), slow.size());
  // Only tqt was requested earlier in this run, so the worst time can include rendering as well as
  // waiting.
  const char* keys[] = {"tqq", "tqr", "tqs", "tqt", "trq"};
  double worst = 0;
  for (const char* key : keys) {
    const TExchange e = Exchange(port, Get(key));
    if (e.Status != 200) std::printf("  tile %s: status %d\n", key, e.Status);
    worst = std::max(worst, e.Ms);
  }
  std::printf("  normal tile request meanwhile: worst of %zu  %8.2f ms\n", std::size(keys), worst);
  PrintMemory("with them open", pid);
  stopSlow = true;
  for (auto& t : slow) t.join();
  idle.clear();

  // 4,000,000 header lines, sent in pieces until the server stops reading.
  {
    const TMemory before = Memory(pid);
    TSocket s = Connect(port);
    std::atomic<size_t> sentLines{0};
    // Runs on its own thread so that a normal request can be timed while the lines are going out.
    // It uses s and sentLines by reference and must be joined before this block ends.
    std::thread sender([&] {
      // Cuts the final CRLF off the request, which leaves the head open for more header lines.
      const std::string start = Get("tq").substr(0, Get("tq").size() - 2);
      if (!s || !SendAll(s->Get(), start.data(), start.size())) return;
      std::string chunk;
      // Each line is 8 bytes, so a chunk is 80,000 bytes and 400 chunks make 32,000,000 bytes.
      // Lines are counted by whole chunks handed to the kernel, which may be ahead of what the
      // server has read.
      for (int i = 0; i < 10000; ++i) chunk += "X-A: b\r\n";
      for (int c = 0; c < 400; ++c) {
        if (!SendAll(s->Get(), chunk.data(), chunk.size())) return;
        sentLines += 10000;
      }
      SendAll(s->Get(), "\r\n", 2);
    });
    const TExchange during = Exchange(port, Get("trr"));
    sender.join();
    char buf[4096];
    // Read after the join and without waiting, so only an answer that has already arrived is
    // shown.
    const ssize_t n = s ? ::recv(s->Get(), buf, sizeof buf - 1, MSG_DONTWAIT) : -1;
    std::string answer = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "(none: closed)";
    answer = answer.substr(0, answer.find("\r\n"));
    const TMemory after = Memory(pid);
    std::printf("  4,000,000-header-line request: %zu lines sent before the server stopped reading; answer %s\n",
                sentLines.load(), answer.c_str());
    PrintTile("during it", during);
    // VmHWM never falls on its own, so its growth shows memory the server used and gave back
    // before the second reading.
    std::printf("  server memory before / after: VmRSS %.1f / %.1f MiB, VmHWM %.1f / %.1f MiB (growth of peak %.1f MiB)\n",
                before.Rss, after.Rss, before.Peak, after.Peak, after.Peak - before.Peak);
  }

  {
    std::string ranges = "Range: bytes=0-";
    // The first range plus 2,699 more make 2,700, each asking for the whole tile; the plain
    // request gives the size to compare with.
    for (int i = 1; i < 2700; ++i) ranges += ",0-";
    const TExchange plain = Exchange(port, Get("tq"));
    const TExchange ranged = Exchange(port, Get("tq", ranges + "\r\n"));
    std::printf("  Range request of 2,700 ranges (%zu-byte request): status %d, %zu bytes returned "
                "(the plain request: %zu bytes)\n",
                Get("tq", ranges + "\r\n").size(), ranged.Status, ranged.Bytes, plain.Bytes);
  }
  PrintMemory("at the end", pid);
  return 0;
}
