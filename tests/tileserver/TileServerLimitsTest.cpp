// What the server holds for its clients: tiles in memory bounded in bytes
// whatever their size, and connections per address up to a limit the user
// sets (or none, for a proxy in front).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/tileserver/TileServerTestSupport.h"
#include "tools/tileserver/AnswerCache.h"
#include "tools/tileserver/RgbPng.h"

namespace {

using namespace tileserver;
using namespace tileserver_test;
using namespace std::chrono_literals;

// Distinct 256 x 256 PNG tiles of noise, which deflate cannot shrink: about
// 200 kB each.
class TNoiseSource final : public TServedSource {
 public:
  std::optional<TSourceTile> Fetch(const satview::TTileId& tile) override {
    std::mt19937 random(static_cast<uint32_t>(tile.X * 7919 + tile.Y));
    TRgbImage pixels(256, 256);
    for (uint8_t& c : pixels.Pixels) c = static_cast<uint8_t>(random());
    TSourceTile stored;
    stored.Encoded = EncodeRgbAsPng(pixels);
    stored.EncodedFormat = TTileFormat::Png;
    return stored;
  }
};

TEST(TileCacheBytes, StaysWithinItsBytesUnderLargeDistinctTiles) {
  constexpr size_t kBound = 2 << 20;
  TTileService service(std::make_unique<TNoiseSource>(), 85, TTileService::kDefaultCacheTiles, kBound);
  size_t largest = 0;
  for (int x = 0; x < 60; ++x) {
    const auto tile = service.GetTile(satview::TTileId::AtDepth(8, x, 3), TTileFormat::Png);
    ASSERT_NE(tile, nullptr);
    largest = std::max(largest, tile->size());
    EXPECT_LE(service.Cache().Bytes(), kBound) << "after tile " << x;
  }
  ASSERT_GT(largest, 150000u);  // the tiles are as large as meant
  // Full, not emptied: as many of the last tiles as fit are kept.
  EXPECT_GE(service.Cache().Size(), kBound / (largest + TAnswerCache::kEntryOverhead + 32) - 1);
  EXPECT_LT(service.Cache().Size(), 60u);
  // The most recent one is served from memory, the first was forgotten.
  EXPECT_EQ(service.GetTile(satview::TTileId::AtDepth(8, 59, 3), TTileFormat::Png),
            service.GetTile(satview::TTileId::AtDepth(8, 59, 3), TTileFormat::Png));
}

TEST(TileCacheBytes, KeepsTheBoundOnReplacementAndRefusesWhatCannotFit) {
  const auto bytes = [](size_t n) { return std::make_shared<const std::string>(n, 'x'); };
  struct Row {
    const char* Name;
    size_t Bound;
    std::vector<std::pair<std::string, size_t>> Inserts;
    size_t Entries;
  } rows[] = {
      {"one too large for the whole bound", 1000, {{"a", 100}, {"b", 5000}}, 1},
      {"a replacement that grows pushes out the oldest", 1000, {{"a", 300}, {"b", 300}, {"a", 600}}, 1},
      {"a replacement that shrinks keeps the others", 1000, {{"a", 300}, {"b", 300}, {"a", 10}}, 2},
      {"no bytes at all", 0, {{"a", 1}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TAnswerCache cache(100, row.Bound);
    for (const auto& [key, size] : row.Inserts) {
      cache.Insert(key, bytes(size));
      EXPECT_LE(cache.Bytes(), row.Bound);
    }
    EXPECT_EQ(cache.Size(), row.Entries);
    // What it counts is what it holds.
    std::set<std::string> keys;
    for (const auto& insert : row.Inserts) keys.insert(insert.first);
    size_t held = 0;
    for (const std::string& key : keys)
      if (auto found = cache.Find(key)) held += TAnswerCache::EntryBytes(key, found);
    EXPECT_EQ(cache.Bytes(), held);
  }
}

// Opens connections from 127.0.0.1, sends a tile request on each once all are
// open, and counts the answers that came: a connection the server refused is
// closed unanswered.
int AnsweredOfConnections(int port, int connections) {
  std::vector<int> sockets;
  for (int i = 0; i < connections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      continue;
    }
    sockets.push_back(fd);
  }
  const std::string request = MakeRequest("GET", satview::TileKeyPath("tq"));
  int answered = 0;
  for (int fd : sockets) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char head[12];
    if (::recv(fd, head, sizeof head, MSG_WAITALL) == ssize_t(sizeof head) &&
        std::string(head, sizeof head) == "HTTP/1.1 200")
      ++answered;
  }
  for (int fd : sockets) ::close(fd);
  return answered;
}

TEST(TileServerLimits, ConnectionsPerAddressFollowTheLimitAndZeroLiftsIt) {
  struct Row {
    size_t Limit;
    int Connections;
    int Answered;
  } rows[] = {{32, 48, 32}, {0, 48, 48}, {5, 8, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE("limit " + std::to_string(row.Limit));
    TServerLimits limits;
    limits.MaxConnectionsPerAddress = row.Limit;
    TServerUnderTest server(limits);
    EXPECT_EQ(AnsweredOfConnections(server.Port(), row.Connections), row.Answered);
  }
}

}  // namespace
