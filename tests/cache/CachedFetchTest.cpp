#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "UnitGMaps/Presets.h"
#include "base/Text.h"
#include "cache/CachedSource.h"
#include "cache/TileCache.h"
#include "fetch/Prefetcher.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "tests/render/TestTiles.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPng.h"
#include "tiles/TileAddress.h"

using namespace satview;

namespace satview::test {
namespace {

using namespace std::chrono_literals;

const std::chrono::system_clock::time_point kStart = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};

// A server in memory that answers conditional requests: each key's tile has
// one version (its ETag), an If-None-Match naming it gets a 304.
class FakeServer : public TTileSource {
 public:
  explicit FakeServer(std::vector<std::pair<std::string, std::string>> headers)
      : headers_(std::move(headers)) {}

  void Prepare(const std::vector<TTileId>&, std::stop_token) override {}
  TTileAnswer Fetch(const TTileRequest& request) override {
    const std::string key = TileKey(request.Tile);
    TAsked known{key, "", ""};
    for (const auto& [name, value] : request.Validators) {
      if (name == "If-None-Match") known.IfNoneMatch = value;
      if (name == "If-Modified-Since") known.IfModifiedSince = value;
    }
    std::lock_guard lock(mutex_);
    asked_.push_back(known);
    TTileAnswer answer;
    const auto body = bodies_.find(key);
    if (body == bodies_.end()) {
      answer.Status = 404;
      return answer;
    }
    answer.Freshness = headers_;
    answer.Freshness.push_back({"ETag", "\"" + key + "\""});
    if (known.IfNoneMatch == "\"" + key + "\"") {
      answer.Status = 304;
      return answer;
    }
    answer.Status = 200;
    answer.Arrived = true;
    answer.Body = body->second;
    return answer;
  }
  void Serve(const std::string& key, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[key] = std::move(body);
  }
  struct TAsked {
    std::string Key, IfNoneMatch, IfModifiedSince;
  };
  std::vector<TAsked> Asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::vector<TAsked> asked_;
};

struct Clock {
  std::chrono::system_clock::time_point Now = kStart;
  TCacheClock Get() {
    return [this] { return Now; };
  }
};

const TTileId kTile = TTileId::AtDepth(12, 2074, 1409);

TEST(CachedFetch, FreshFromTheCacheStaleRevalidatedAndA304KeepsTheBytes) {
  TempDir dir;
  Clock clock;
  TTileCache cache(dir.Path(), "http://tiles.test/kh?n=404&v=9&t={q}", 1 << 20, clock.Get());
  FakeServer server({{"Cache-Control", "max-age=60"}, {"Last-Modified", "Sun, 01 Mar 2026 00:00:00 GMT"}});
  const std::string body = SolidTile(0x2080C0);
  server.Serve(TileKey(kTile), body);
  TCachedSource fetch(cache, server, false, clock.Get());

  struct TStep {
    const char* Name;
    std::chrono::seconds At;  // after kStart
    bool Asks;                // a request reaches the server
    const char* IfNoneMatch;  // what it carries
    const char* IfModifiedSince;
  };
  const std::string etag = "\"" + TileKey(kTile) + "\"";
  const TStep steps[] = {
      {"empty cache: fetched", 0s, true, "", ""},
      {"fresh: no request", 30s, false, "", ""},
      {"last second of freshness", 59s, false, "", ""},
      {"stale: conditional request, 304", 61s, true, etag.c_str(), "Sun, 01 Mar 2026 00:00:00 GMT"},
      {"refreshed by the 304: no request", 100s, false, "", ""},
      {"stale again", 200s, true, etag.c_str(), "Sun, 01 Mar 2026 00:00:00 GMT"},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    clock.Now = kStart + step.At;
    const size_t before = server.Asked().size();
    const TTileAnswer answer = fetch.Fetch({kTile, {}, {}});
    EXPECT_TRUE(answer.Arrived);
    EXPECT_EQ(answer.Body, body);
    // Only an answer that asked nobody is the cache's own: a 304 was a request.
    EXPECT_EQ(answer.FromCache, !step.Asks);
    const std::vector<FakeServer::TAsked> asked = server.Asked();
    ASSERT_EQ(asked.size(), before + (step.Asks ? 1 : 0));
    if (step.Asks) {
      EXPECT_EQ(asked.back().IfNoneMatch, step.IfNoneMatch);
      EXPECT_EQ(asked.back().IfModifiedSince, step.IfModifiedSince);
    }
  }
  ASSERT_TRUE(cache.Get(kTile));
  EXPECT_EQ(cache.Get(kTile)->Bytes, body);
}

TEST(CachedFetch, OnlyWholeDecodableTilesAreStoredAndHandedUpDecoded) {
  const std::string good = SolidTile(0x40A040);
  const std::string png = SolidTestPng(256, 0x40A040);
  const std::string large = SolidTestPng(257, 0x40A040);
  struct TCase {
    const char* Name;
    std::string Body;
    bool AcceptPng;
    bool Stored;
    bool Decoded = Stored;  // its picture is handed up with it
  };
  const TCase cases[] = {
      {"whole tile", good, false, true},
      {"cut short", good.substr(0, good.size() / 2), false, false},
      {"last byte missing", good.substr(0, good.size() - 1), false, false},
      {"not a JPEG", "<html>busy</html>", false, false},
      {"end marker only", "\xFF\xD9", false, false},
      {"header of a JPEG, then its end marker", good.substr(0, 200) + "\xFF\xD9", false, false},
      {"whole JPEG from a template", good, true, true},
      {"whole PNG from a template", png, true, true},
      {"PNG for the key form, which draws JPEG only", png, false, false},
      {"PNG cut short", png.substr(0, png.size() / 2), true, false},
      {"PNG without its end chunk", png.substr(0, png.size() - 12), true, false},
      {"PNG signature, then garbage and an end chunk",
       png.substr(0, 8) + std::string(100, 'x') + png.substr(png.size() - 12), true, false},
      {"HTML from a template", "<html>busy</html>", true, false},
      // A picture larger than a tile would hold more memory, waiting to be
      // drawn, than its body: the painter decodes it itself.
      {"PNG larger than a tile", large, true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    Clock clock;
    TTileCache cache(dir.Path(), "http://tiles.test/kh?n=404&v=9&t={q}", 1 << 20, clock.Get());
    FakeServer server({{std::string("Cache-Control"), std::string("max-age=600")}});
    server.Serve(TileKey(kTile), c.Body);
    TCachedSource fetch(cache, server, false, clock.Get(), c.AcceptPng);
    // Stored or not, the answer goes on to the painter as it came.
    const TTileAnswer answer = fetch.Fetch({kTile, {}, {}});
    EXPECT_TRUE(answer.Arrived);
    EXPECT_EQ(answer.Body, c.Body);
    EXPECT_EQ(cache.Get(kTile).has_value(), c.Stored);
    // Decoded once, for the check, and not again by the painter.
    ASSERT_EQ(answer.Picture != nullptr, c.Decoded);
    if (c.Decoded) {
      EXPECT_EQ(answer.Picture->Width(), 256);
      EXPECT_EQ(answer.Picture->Height(), 256);
    }
  }
}

// Below a layer that counts pictures in what waits, a picture larger than a
// tile is handed up too: it was decoded once already.
TEST(CachedFetch, PicturesOfAnySizeAreHandedUpWhenAskedFor) {
  const std::string large = SolidTestPng(300, 0x40A040);
  for (bool anySize : {false, true}) {
    SCOPED_TRACE(anySize ? "any size" : "tile size only");
    TempDir dir;
    Clock clock;
    TTileCache cache(dir.Path(), "http://tiles.test/kh?n=404&v=9&t={q}", 1 << 20, clock.Get());
    FakeServer server({{std::string("Cache-Control"), std::string("max-age=600")}});
    server.Serve(TileKey(kTile), large);
    TCachedSource fetch(cache, server, false, clock.Get(), true);
    fetch.HandUpPicturesOfAnySize(anySize);
    const TTileAnswer answer = fetch.Fetch({kTile, {}, {}});
    EXPECT_EQ(answer.Body, large);
    EXPECT_TRUE(cache.Get(kTile).has_value());
    ASSERT_EQ(answer.Picture != nullptr, anySize);
    if (anySize) {
      EXPECT_EQ(answer.Picture->Width(), 300);
    }
  }
}

// A stored row that is plainly no tile (written by another tool, or damaged
// on the disk) is a miss: dropped, fetched again online, missing offline with
// a reason naming the cache (not counted as a tile the cache never held).
TEST(CachedFetch, AStoredRowThatIsNoTileIsDroppedAndIsAMiss) {
  const std::string good = SolidTile(0x2060A0);
  for (const bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "offline" : "online");
    TempDir dir;
    Clock clock;
    TTileCache cache(dir.Path(), "http://tiles.test/kh?n=404&v=9&t={q}", 1 << 20, clock.Get());
    TFreshness fresh;
    fresh.FetchedAt = std::chrono::time_point_cast<std::chrono::seconds>(kStart);
    fresh.MaxAge = 3600;
    cache.Put(kTile, "<html>an error page kept by another tool</html>", fresh);
    FakeServer server({{std::string("Cache-Control"), std::string("max-age=600")}});
    server.Serve(TileKey(kTile), good);
    TCachedSource fetch(cache, server, offline, clock.Get());
    const TTileAnswer answer = fetch.Fetch({kTile, {}, {}});
    if (offline) {
      EXPECT_FALSE(answer.Arrived);
      ASSERT_TRUE(answer.Failure);
      EXPECT_EQ(answer.Failure->Reason, "tile cache " + QuoteForMessage(cache.Path().string()) +
                                            ": its copy of the tile does not decode (removed)");
      EXPECT_EQ(answer.Failure->Party, TFailureParty::Cache);
      EXPECT_EQ(fetch.Missing(), 0);
      EXPECT_TRUE(server.Asked().empty());
      EXPECT_FALSE(cache.Get(kTile));
    } else {
      EXPECT_TRUE(answer.Arrived);
      EXPECT_FALSE(answer.FromCache);
      EXPECT_EQ(answer.Body, good);
      ASSERT_EQ(server.Asked().size(), 1u);
      EXPECT_EQ(server.Asked()[0].IfNoneMatch, "");
      ASSERT_TRUE(cache.Get(kTile));
      EXPECT_EQ(cache.Get(kTile)->Bytes, good);
    }
  }
}

// An answer that states no life (here only an ETag) lives the default life
// (CacheDays), then is revalidated; with no default life, every time.
TEST(CachedFetch, AnAnswerWithoutALifeLivesTheDefaultLife) {
  for (const int days : {0, 7}) {
    SCOPED_TRACE(days);
    TempDir dir;
    Clock clock;
    TTileCache cache(dir.Path(), "http://tiles.test/kh?n=404&v=9&t={q}", 1 << 20, clock.Get());
    FakeServer server({});
    server.Serve(TileKey(kTile), SolidTile(0x102030));
    TCachedSource fetch(cache, server, false, clock.Get(), false, std::chrono::days(days));
    const std::chrono::seconds steps[] = {0s, 3600s, std::chrono::seconds(7 * 86400 - 1), 7 * 86400s};
    for (const auto at : steps) {
      clock.Now = kStart + at;
      EXPECT_TRUE(fetch.Fetch({kTile, {}, {}}).Arrived);
    }
    // Days 7: the first fetch, then the first second past the week.
    EXPECT_EQ(server.Asked().size(), days == 0 ? 4u : 2u);
  }
}

TEST(CachedFetch, OfflineAsksNobodyAndCountsWhatIsMissing) {
  TempDir dir;
  Clock clock;
  TTileCache cache(dir.Path(), "http://tiles.test/kh?n=404&v=9&t={q}", 1 << 20, clock.Get());
  const std::string stored = SolidTile(0xC02020);
  cache.Put(kTile, stored, {});  // stale from the start: no max-age
  FakeServer server({});
  TCachedSource fetch(cache, server, true, clock.Get());
  const TTileAnswer hit = fetch.Fetch({kTile, {}, {}});
  EXPECT_TRUE(hit.Arrived);
  EXPECT_EQ(hit.Body, stored);
  EXPECT_FALSE(fetch.Fetch({TTileId::AtDepth(12, 2075, 1409), {}, {}}).Arrived);
  EXPECT_FALSE(fetch.Fetch({TTileId::AtDepth(3, 0, 0), {}, {}}).Arrived);
  EXPECT_EQ(fetch.Missing(), 2);
  EXPECT_TRUE(server.Asked().empty());
}

void Fill(TBitmap& picture, const TGeoRect& area, const TFillContext& context) {
  picture.SetWidth(521);
  picture.SetHeight(473);
  for (int y = 0; y < 473; ++y)
    for (int x = 0; x < 521; ++x) picture.SetPixel(x, y, 0xFF000000u | (x * 7 + y * 13));
  ShowGeoRect(picture, area, context);
}

// A server whose every tile of the area (but a few) is its own picture, and
// what a fill without a cache draws from it.
struct TAreaTiles {
  explicit TAreaTiles(const TGeoRect& area, const THeaderList& headers) : Area(area), Server(headers) {
    TBitmap probe;
    MemoryTileSource keys([](const std::string&) { return std::string(); });
    PauseCounter pauses;
    Fill(probe, area, MemoryFill(keys, pauses));
    Requested = keys.Keys().size();
    int i = 0;
    for (const std::string& key : keys.Keys()) {
      if (++i % 5 == 0) continue;  // a few tiles are missing
      Bodies[key] =
          EncodeTile([i](int x, int y) { return static_cast<uint32_t>(i * 0x0A0B0C + x * 0x100 + y); });
      Server.Serve(key, Bodies[key]);
    }
  }
  // The picture a fill without a cache draws when the server lacks Without too.
  void Expected(TBitmap& picture, const std::string& without = "") const {
    std::map<std::string, std::string> bodies = Bodies;
    bodies.erase(without);
    MemoryTileSource memory(bodies);
    PauseCounter pauses;
    Fill(picture, Area, MemoryFill(memory, pauses));
  }

  TGeoRect Area;
  FakeServer Server;
  std::map<std::string, std::string> Bodies;
  size_t Requested = 0;  // the tiles a fill asks for
};

// What one fill through a cached source did.
struct TCachedFill {
  TBitmap Picture;
  int Pauses = 0;
  std::vector<FakeServer::TAsked> Asked;  // requests that reached the server
  std::vector<std::string> Reasons;       // "KEY: reason"
};

void FillThrough(TCachedFill& fill, TCachedSource& cached, TAreaTiles& tiles, int connections) {
  const size_t before = tiles.Server.Asked().size();
  PauseCounter pauses;
  {
    std::optional<TPrefetcher> prefetch;
    if (connections > 1) prefetch.emplace(cached, connections);
    TTileStack stack(prefetch ? static_cast<TTileSource&>(*prefetch) : cached);
    TFillContext context;
    context.Stack = &stack;
    context.Pause = pauses.Pause();
    context.TileFailure = [&](const TTileId& tile, const TTileFailure& failure) {
      fill.Reasons.push_back(TileKey(tile) + ": " + failure.Reason);
    };
    Fill(fill.Picture, tiles.Area, context);
  }
  fill.Pauses = pauses.Count();
  const std::vector<FakeServer::TAsked> asked = tiles.Server.Asked();
  fill.Asked.assign(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end());
}

// A parallel fill through the cache, cold then warm: the same picture as a
// sequential fill without a cache, and the warm fill asks the server nothing.
TEST(CachedFetch, ColdAndWarmParallelFillsDrawTheSequentialPicture) {
  TAreaTiles tiles(kPresets[1].Area, {{std::string("Cache-Control"), std::string("max-age=86400")}});
  TBitmap sequential;
  tiles.Expected(sequential);
  const size_t requested = tiles.Requested;

  TempDir dir;
  Clock clock;
  TTileCache cache(dir.Path(), "http://tiles.test/kh?n=404&v=9&t={q}", 1 << 20, clock.Get());
  TCachedSource fetch(cache, tiles.Server, false, clock.Get());
  for (const char* round : {"cold", "warm"}) {
    SCOPED_TRACE(round);
    TCachedFill parallel;
    FillThrough(parallel, fetch, tiles, 8);
    EXPECT_EQ(Differs(sequential, parallel.Picture), "");
    // Warm, only the tiles the server does not have are asked for again.
    EXPECT_EQ(parallel.Asked.size(),
              std::string(round) == "cold" ? requested : requested - tiles.Bodies.size());
  }
}

// The pause spares the server: it follows each tile the server was asked
// for (a 304 included), and none that the cache gave without asking.
TEST(CachedFetch, NoPauseAfterTilesTheCacheGave) {
  TAreaTiles tiles(kPresets[1].Area, {{std::string("Cache-Control"), std::string("max-age=600")}});
  const int served = static_cast<int>(tiles.Bodies.size());
  TBitmap expected;
  tiles.Expected(expected);
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    TempDir dir;
    Clock clock;
    TTileCache cache(dir.Path(), "http://tiles.test/kh?n=404&v=9&t={q}", 1 << 20, clock.Get());
    TCachedSource online(cache, tiles.Server, false, clock.Get());
    TCachedSource offline(cache, tiles.Server, true, clock.Get());
    struct TStep {
      const char* Name;
      std::chrono::seconds At;  // after kStart
      TCachedSource& Source;
      int Pauses;
    };
    const TStep steps[] = {
        {"cold: every tile that came", 0s, online, served},
        {"warm and fresh: none", 60s, online, 0},
        {"offline: none", 60s, offline, 0},
        {"stale, each answered 304: every tile asked for", 700s, online, served},
    };
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Name);
      clock.Now = kStart + step.At;
      TCachedFill fill;
      FillThrough(fill, step.Source, tiles, connections);
      EXPECT_EQ(fill.Pauses, step.Pauses);
      EXPECT_EQ(Differs(fill.Picture, expected), "");
    }
  }
}

// A cached tile that looks whole but does not decode is removed: online it
// is fetched again, once, so the picture is whole; offline it is a missing
// tile whose reason names the cache, told once and not counted as a tile the
// cache never held.
TEST(CachedFetch, ACachedTileThatDoesNotDecodeIsRemovedThenFetchedAgainOrMissing) {
  TAreaTiles tiles(kPresets[1].Area, {{std::string("Cache-Control"), std::string("max-age=86400")}});
  const std::string key = tiles.Bodies.begin()->first;
  const std::string good = tiles.Bodies.begin()->second;
  // Its start-of-image and end-of-image markers are there: only decoding
  // tells it from a tile.
  const std::string damaged = good.substr(0, 300) + "\xFF\xD9";
  TBitmap whole, without;
  tiles.Expected(whole);
  tiles.Expected(without, key);
  ASSERT_NE(Differs(whole, without), "") << "the damaged tile must show in the picture";
  const TTileId tile = *ParseTileKey(key);
  for (const bool isOffline : {false, true}) {
    for (const int connections : {1, 4}) {
      SCOPED_TRACE(std::string(isOffline ? "offline, " : "online, ") + std::to_string(connections) +
                   " connections");
      TempDir dir;
      Clock clock;
      TTileCache cache(dir.Path(), "http://tiles.test/kh?n=404&v=9&t={q}", 1 << 20, clock.Get());
      TCachedSource online(cache, tiles.Server, false, clock.Get());
      TCachedFill cold;
      FillThrough(cold, online, tiles, 1);
      TFreshness fresh;
      fresh.FetchedAt = std::chrono::time_point_cast<std::chrono::seconds>(kStart);
      fresh.MaxAge = 86400;
      cache.Put(tile, damaged, fresh);

      TCachedSource source(cache, tiles.Server, isOffline, clock.Get());
      TCachedFill fill;
      FillThrough(fill, source, tiles, connections);
      const size_t lacking = tiles.Requested - tiles.Bodies.size();  // the server has none of them
      if (isOffline) {
        // Only the tiles the cache never held count as not in it.
        EXPECT_EQ(source.Missing(), static_cast<int>(lacking));
        EXPECT_TRUE(fill.Asked.empty());
        EXPECT_EQ(fill.Reasons,
                  (std::vector<std::string>{key + ": tile cache " + QuoteForMessage(cache.Path().string()) +
                                            ": its copy of the tile does not decode (removed)"}));
        EXPECT_EQ(Differs(fill.Picture, without), "");
        EXPECT_FALSE(cache.Get(tile));
        EXPECT_EQ(fill.Pauses, 0);
      } else {
        // The damaged tile once, unconditionally, and the tiles the server
        // lacks, as on every fill.
        std::vector<std::string> keys;
        for (const FakeServer::TAsked& asked : fill.Asked) {
          keys.push_back(asked.Key);
          if (asked.Key == key) {
            EXPECT_EQ(asked.IfNoneMatch, "");
          }
        }
        EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 1);
        EXPECT_EQ(keys.size(), 1 + lacking);
        EXPECT_TRUE(fill.Reasons.empty());
        EXPECT_EQ(Differs(fill.Picture, whole), "");
        ASSERT_TRUE(cache.Get(tile));
        EXPECT_EQ(cache.Get(tile)->Bytes, good);
        EXPECT_EQ(fill.Pauses, 1);
      }
    }
  }
}

// The stack: an offline fill with an empty cache draws nothing and says how
// many tiles were missing; a damaged cache file ends it with a clear error
// and is left as it was; the proxy's credentials never reach the cache.
TEST(TileStackCache, OfflineWithAnEmptyCacheDrawsNothing) {
  TempDir dir;
  TSettings settings;
  settings.TileServerHost = "127.0.0.1:9";  // never contacted offline
  TFillSettings fill;
  fill.CacheFolder = dir.Path().string();
  fill.Offline = true;
  fill.Connections = 4;
  fill.PauseMs = 0;
  TTileStack stack(settings, fill);
  TBitmap picture, untouched;
  TFillProgress last;
  TFillContext context;
  context.Stack = &stack;
  context.Observer = [&](const TFillProgress& p) { last = p; };
  Fill(picture, kPresets[1].Area, context);
  MemoryTileSource nothing([](const std::string&) { return std::string(); });
  PauseCounter pauses;
  Fill(untouched, kPresets[1].Area, MemoryFill(nothing, pauses));
  EXPECT_EQ(Differs(untouched, picture), "");
  EXPECT_EQ(last.Requested, 20);
  EXPECT_EQ(last.Drawn, 0);
  EXPECT_EQ(stack.MissingFromCache(), 20);
}

TEST(TileStackCache, ADamagedCacheFileIsAClearErrorAndIsLeftAlone) {
  TempDir dir;
  TSettings settings;
  settings.TileServerHost = "127.0.0.1:9";
  TFillSettings fill;
  fill.CacheFolder = dir.Path().string();
  std::filesystem::path file;
  {
    TTileCache cache(dir.Path(), "http://127.0.0.1:9/kh?n=404&v=9&t={q}", 1 << 20);
    cache.Put(kTile, SolidTile(0x101010), {});
    file = cache.Path();
  }
  const auto size = std::filesystem::file_size(file);
  std::filesystem::resize_file(file, size / 2);
  std::ifstream in(file, std::ios::binary);
  const std::string damaged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    TTileStack stack(settings, fill);
    TBitmap picture;
    TFillContext context;
    context.Stack = &stack;
    Fill(picture, kPresets[1].Area, context);
    ADD_FAILURE() << "no error";
  } catch (const ECacheError& e) {
    EXPECT_NE(std::string(e.what()).find(file.filename().string()), std::string::npos) << e.what();
  }
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), damaged);
}

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A cache that cannot be written, whether it is being made or already holds
// tiles, costs the storing, not the picture: every tile is drawn, the reason
// is told once, and a file made for nothing does not stay.
TEST(TileStackCache, ACacheThatCannotBeWrittenOnlyStopsTheStoring) {
  ScriptedTileSource server([](const std::string& key) { return SolidTile(0x30A030 + key.size()); });
  for (const bool existing : {false, true}) {
    for (const int connections : {1, 4}) {
      SCOPED_TRACE(std::string(existing ? "an existing cache" : "a new cache") + ", " +
                   std::to_string(connections) + " connections");
      TempDir dir;
      TSettings settings;
      settings.TileServerHost = server.HostPort();
      TFillSettings fill;
      fill.CacheFolder = dir.Path().string();
      fill.Connections = connections;
      fill.PauseMs = 0;
      std::uintmax_t before = 0;
      if (existing) {
        TTileCache made(dir.Path(), CacheSourceKeyForHost(server.HostPort()), 1 << 20);
        before = std::filesystem::file_size(made.Path());
      }
      const std::vector<std::string> namesBefore = Names(dir.Path());
      TFillProgress last;
      std::string trouble;
      {
        TFileSizeLimit limit(existing ? before : 0);
        TTileStack stack(settings, fill);
        TFillContext context;
        context.Stack = &stack;
        context.Observer = [&](const TFillProgress& p) { last = p; };
        TBitmap picture;
        Fill(picture, kPresets[1].Area, context);
        trouble = stack.CacheTrouble();
      }
      const std::vector<TTileId> tiles = TilesInPaintOrder(last.Range, last.Level);
      EXPECT_EQ(last.Requested, 20);
      EXPECT_EQ(last.Drawn, 20);
      EXPECT_TRUE(trouble.starts_with("tile cache '" + dir.Path().string())) << trouble;
      EXPECT_EQ(trouble.find('\n'), std::string::npos) << trouble;
      if (existing) {
        // What fitted before the limit stays; the rest was not stored.
        TTileCache reopened(dir.Path(), CacheSourceKeyForHost(server.HostPort()), 1 << 20);
        int stored = 0;
        for (const TTileId& tile : tiles) stored += reopened.Get(tile).has_value();
        EXPECT_LT(stored, 20);
      } else {
        EXPECT_EQ(Names(dir.Path()), namesBefore);
      }
    }
  }
}

// A cache that is fine reports nothing.
TEST(TileStackCache, AWritableCacheHasNoTrouble) {
  ScriptedTileSource server([](const std::string& key) { return SolidTile(0x30A030 + key.size()); });
  TempDir dir;
  TSettings settings;
  settings.TileServerHost = server.HostPort();
  TFillSettings fill;
  fill.CacheFolder = dir.Path().string();
  fill.PauseMs = 0;
  TTileStack stack(settings, fill);
  TFillContext context;
  context.Stack = &stack;
  TBitmap picture;
  Fill(picture, kPresets[1].Area, context);
  EXPECT_EQ(stack.CacheTrouble(), "");
}

// Links among the cache's folders (a linked home folder) are followed; the
// cache file itself must still not be a link.
TEST(TileStackCache, LinkedFoldersOnTheCachePathAreFollowed) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "real" / "home");
  std::filesystem::create_directory_symlink(dir.Path() / "real" / "home", dir.Path() / "home");
  const std::filesystem::path folder = dir.Path() / "home" / ".cache" / "satview";
  std::filesystem::path file;
  {
    TTileCache cache(folder, "http://tiles.example/{z}/{x}/{y}.png", 1 << 20);
    cache.Put(kTile, SolidTile(0x101010), {});
    file = cache.Path();
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.Path() / "real" / "home" / ".cache" / "satview" /
                                               file.filename()));
  TTileCache again(folder, "http://tiles.example/{z}/{x}/{y}.png", 1 << 20);
  EXPECT_TRUE(again.Get(kTile).has_value());

  const std::filesystem::path linkedFile = dir.Path() / "other" / file.filename();
  std::filesystem::create_directory(dir.Path() / "other");
  std::filesystem::create_symlink(file, linkedFile);
  EXPECT_THROW(TTileCache(dir.Path() / "other", "http://tiles.example/{z}/{x}/{y}.png", 1 << 20),
               ECacheError);
}

TEST(TileStackCache, TheProxyCredentialsNeverReachTheCache) {
  ScriptedTileSource server([](const std::string& key) { return SolidTile(0x30A030 + key.size()); });
  TempDir dir;
  TSettings settings;
  settings.TileServerHost = server.HostPort();
  settings.ProxyUsername = "cache-user-Qx7";
  settings.ProxyPassword = "cache-secret-Zk9";
  TFillSettings fill;
  fill.CacheFolder = dir.Path().string();
  fill.Connections = 3;
  fill.PauseMs = 0;
  {
    TTileStack stack(settings, fill);
    TBitmap picture;
    TFillProgress last;
    TFillContext context;
    context.Stack = &stack;
    context.Observer = [&](const TFillProgress& p) { last = p; };
    Fill(picture, kPresets[0].Area, context);
    EXPECT_EQ(last.Drawn, 6);
  }
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
    const std::string name = entry.path().string();
    EXPECT_EQ(name.find("cache-user"), std::string::npos) << name;
    EXPECT_EQ(name.find("cache-secret"), std::string::npos) << name;
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("cache-user"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("cache-secret"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("Zk9"), std::string::npos) << name;
  }
  EXPECT_GE(files, 1);
}

}  // namespace
}  // namespace satview::test
