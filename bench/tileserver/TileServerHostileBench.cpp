// The tile server under hostile clients, run as its own process so that its
// memory can be read apart from ours: a normal tile request's time while 200
// idle connections and 16 clients sending one byte a second are open, while
// 256 connections trickle a body in, and while 1100 connections come from
// five addresses; the server's memory before and after one request of
// 4,000,000 header lines, and the bytes answered to one Range request of
// 2,700 ranges; and its memory after serving 64 distinct fat MBTiles tiles
// (256 x 256 PNGs of 15 MiB each), with the default tile cache and with
// --cache-mb 32. The hostile connections come from other loopback addresses
// (127.0.0.2 and up) than the normal requests (127.0.0.1), as an address may
// hold only a share of the server. Loopback only; every loop is bounded.
// Usage: tileserver_hostile_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <zlib.h>

#include "base/FileDescriptor.h"
#include "tests/support/Processes.h"
#include "tiles/TileAddress.h"

using namespace satview;

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using TSocket = std::unique_ptr<TFileDescriptor>;

// A connection from 127.0.0.from.
TSocket Connect(int port, int from = 1) {
  auto sock = std::make_unique<TFileDescriptor>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
  if (sock->Get() < 0 || ::bind(sock->Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock->Get() < 0 || ::connect(sock->Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return nullptr;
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
TExchange Exchange(int port, const std::string& request, int from = 1) {
  TExchange result;
  const auto start = TClock::now();
  TSocket sock = Connect(port, from);
  if (!sock) return result;
  SendAll(sock->Get(), request.data(), request.size());
  std::string got;
  char buf[65536];
  size_t want = std::string::npos;
  while (got.size() < want) {
    const ssize_t n = ::recv(sock->Get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    const size_t headEnd = got.find("\r\n\r\n");
    if (want == std::string::npos && headEnd != std::string::npos) {
      const size_t at = got.find("Content-Length: ");
      want = at != std::string::npos && at < headEnd ? headEnd + 4 + std::stoul(got.substr(at + 16))
                                                     : std::string::npos;
    }
  }
  result.Ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  result.Bytes = got.size();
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

void PutChunk(std::string& png, const char* type, const std::string& data) {
  const auto bigEndian = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((v >> shift) & 0xff);
  };
  bigEndian(static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  bigEndian(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A 256 x 256 grey PNG carrying a private chunk of filler bytes, so that it is
// as large as asked and still decodes to a tile.
std::string FatPng(size_t bytes, uint32_t seed) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  for (uint32_t v : {256u, 256u})
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((v >> shift) & 0xff);
  header += std::string("\x08\x00\x00\x00\x00", 5);
  PutChunk(png, "IHDR", header);
  std::string filler(bytes, '\0');
  for (size_t i = 0; i < filler.size(); i += 4096) filler[i] = static_cast<char>(seed + i);
  PutChunk(png, "prVt", filler);
  std::string rows(256 * 257, '\x80');
  for (size_t r = 0; r < 256; ++r) rows[r * 257] = 0;
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(rows.size()));
  packed.resize(packedSize);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  return png;
}

// The server's memory after it served every tile of an MBTiles file of fat,
// distinct tiles once, with extra options.
void FatTiles(const std::vector<std::string>& options) {
  constexpr int kTiles = 64;
  satview::test::TempDir dir;
  const std::string file = (dir.Path() / "fat.mbtiles").string();
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return;
  sqlite3_exec(db, "CREATE TABLE tiles (zoom_level INT, tile_column INT, tile_row INT, tile_data BLOB)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (7, ?, 0, ?)", -1, &insert, nullptr);
  for (int x = 0; x < kTiles; ++x) {
    const std::string png = FatPng(size_t{15} << 20, static_cast<uint32_t>(x));
    sqlite3_bind_int(insert, 1, x);
    sqlite3_bind_blob(insert, 2, png.data(), static_cast<int>(png.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::vector<std::string> args = {"--mbtiles", file};
  args.insert(args.end(), options.begin(), options.end());
  satview::test::TileServerProcess server(SATVIEW_TILESERVER, args);
  int served = 0;
  for (int x = 0; x < kTiles; ++x) {
    const std::string path = "/tiles/7/" + std::to_string(x) + "/127.png";
    served += Exchange(server.Port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").Status == 200;
  }
  std::string what = std::to_string(served) + " of " + std::to_string(kTiles) + " 15 MiB tiles,";
  for (const std::string& option : options) what += " " + option;
  if (options.empty()) what += " default cache";
  PrintMemory(what.c_str(), server.Pid());
}

int main() {
  // Over a thousand sockets at once.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  satview::test::TileServerProcess server(SATVIEW_TILESERVER);
  const int port = server.Port();
  const pid_t pid = server.Pid();
  std::printf("satview-tileserver on 127.0.0.1:%d (pid %d)\n", port, static_cast<int>(pid));

  PrintTile("alone (rendered)", Exchange(port, Get("tqt")));
  PrintTile("alone (cached)", Exchange(port, Get("tqt")));
  PrintMemory("when idle", pid);

  std::vector<TSocket> idle;
  for (int i = 0; i < 200; ++i)
    if (TSocket s = Connect(port, 2 + i % 8)) idle.push_back(std::move(s));
  std::atomic<bool> stopSlow{false};
  std::vector<std::thread> slow;
  for (int i = 0; i < 16; ++i) {
    slow.emplace_back([&, i] {
      TSocket s = Connect(port, 10 + i % 2);
      const std::string head = Get("tr") + "X-Pad: " + std::string(64, 'a');
      // One byte a second for at most 20 s.
      for (size_t at = 0; s && at < head.size() && at < 20 && !stopSlow; ++at) {
        if (::send(s->Get(), head.data() + at, 1, MSG_NOSIGNAL) != 1) break;
        for (int t = 0; t < 10 && !stopSlow; ++t) std::this_thread::sleep_for(100ms);
      }
      (void)i;
    });
  }
  std::this_thread::sleep_for(2s);
  std::printf("  %zu idle connections and %zu one-byte-a-second clients open\n", idle.size(), slow.size());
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
  std::this_thread::sleep_for(500ms);

  // Bodies trickled in: each connection sends a head announcing a body and
  // then one byte every 100 ms, until the server drops it.
  {
    std::vector<TSocket> trickling;
    const std::string head =
        "POST " + TileKeyPath("tq") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n";
    for (int i = 0; i < 256; ++i)
      if (TSocket s = Connect(port, 12)) {
        if (SendAll(s->Get(), head.data(), head.size())) trickling.push_back(std::move(s));
      }
    const auto start = TClock::now();
    double worst = 0;
    size_t open = trickling.size();
    for (int tick = 0; tick < 150 && open > 0; ++tick) {
      open = 0;
      for (TSocket& s : trickling)
        if (s && ::send(s->Get(), "a", 1, MSG_NOSIGNAL) == 1) {
          ++open;
        } else {
          s.reset();
        }
      if (tick % 10 == 5) worst = std::max(worst, Exchange(port, Get("tqt")).Ms);
      std::this_thread::sleep_for(100ms);
    }
    std::printf(
        "  256 connections trickling a body from one address: all dropped after %.1f s; "
        "normal tile request meanwhile from another address: worst %8.2f ms\n",
        std::chrono::duration<double>(TClock::now() - start).count(), worst);
  }

  // Connections from five addresses, as many as each may open: a sixth
  // address is still served.
  {
    std::vector<TSocket> crowd;
    const std::string part = "GET " + TileKeyPath("t");
    for (int i = 0; i < 1100; ++i)
      if (TSocket s = Connect(port, 20 + i % 5)) {
        SendAll(s->Get(), part.data(), part.size());
        crowd.push_back(std::move(s));
      }
    std::this_thread::sleep_for(500ms);
    size_t kept = 0;
    for (const TSocket& s : crowd) {
      char byte;
      kept += ::recv(s->Get(), &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
    const TExchange sixth = Exchange(port, Get("tqr"), 30);
    std::printf(
        "  1100 connections from five addresses (%zu kept by the server): a sixth address gets "
        "status %d in %8.2f ms\n",
        kept, sixth.Status, sixth.Ms);
  }

  // 4,000,000 header lines, sent in pieces until the server stops reading.
  {
    const TMemory before = Memory(pid);
    TSocket s = Connect(port);
    std::atomic<size_t> sentLines{0};
    std::thread sender([&] {
      const std::string start = Get("tq").substr(0, Get("tq").size() - 2);
      if (!s || !SendAll(s->Get(), start.data(), start.size())) return;
      std::string chunk;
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
    const ssize_t n = s ? ::recv(s->Get(), buf, sizeof buf - 1, MSG_DONTWAIT) : -1;
    std::string answer = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "(none: closed)";
    answer = answer.substr(0, answer.find("\r\n"));
    const TMemory after = Memory(pid);
    std::printf(
        "  4,000,000-header-line request: %zu lines sent before the server stopped reading; answer %s\n",
        sentLines.load(), answer.c_str());
    PrintTile("during it", during);
    std::printf(
        "  server memory before / after: VmRSS %.1f / %.1f MiB, VmHWM %.1f / %.1f MiB (growth of peak %.1f "
        "MiB)\n",
        before.Rss, after.Rss, before.Peak, after.Peak, after.Peak - before.Peak);
  }

  {
    std::string ranges = "Range: bytes=0-";
    for (int i = 1; i < 2700; ++i) ranges += ",0-";
    const TExchange plain = Exchange(port, Get("tq"));
    const TExchange ranged = Exchange(port, Get("tq", ranges + "\r\n"));
    std::printf(
        "  Range request of 2,700 ranges (%zu-byte request): status %d, %zu bytes returned "
        "(the plain request: %zu bytes)\n",
        Get("tq", ranges + "\r\n").size(), ranged.Status, ranged.Bytes, plain.Bytes);
  }
  // A malformed Content-Length is refused by libmicrohttpd itself, before
  // any of our code sees the request; 0.9.75 builds that answer's head twice.
  {
    TSocket s = Connect(port);
    const std::string bad =
        "GET " + TileKeyPath("tq") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n";
    std::string got;
    if (s && SendAll(s->Get(), bad.data(), bad.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(s->Get(), buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    }
    size_t heads = 0;
    for (size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1))
      ++heads;
    std::printf("  malformed Content-Length: answer %s, %zu status line%s in %zu bytes\n",
                got.substr(0, got.find("\r\n")).c_str(), heads, heads == 1 ? "" : "s", got.size());
  }
  PrintMemory("at the end", pid);
  FatTiles({});
  FatTiles({"--cache-mb", "32"});
  return 0;
}
