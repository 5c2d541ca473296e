#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "UnitGMaps/Presets.h"
#include "base/Errors.h"
#include "fetch/HttpEndpoint.h"
#include "fetch/Prefetcher.h"
#include "fetch/TileDecoder.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "render/AreaFill.h"
#include "settings/Settings.h"
#include "tests/render/TestTiles.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPng.h"
#include "tiles/TileAddress.h"

using namespace satview;

namespace satview::test {
namespace {

using TBodyOf = std::function<std::string(const std::string& key)>;  // "" = no tile

// Tiles in memory as a fetch that several workers may call at once. Each
// answer comes after a random delay, so answers finish out of order; the
// delays are drawn from a fixed seed per key.
class DelayedFetch : public TTileSource {
 public:
  DelayedFetch(TBodyOf body, int maxDelayMs) : body_(std::move(body)), maxDelayMs_(maxDelayMs) {}

  void Prepare(const std::vector<TTileId>&, std::stop_token) override {}
  TTileAnswer Fetch(const TTileRequest& request) override {
    {
      const std::string key = TileKey(request.Tile);
      {
        std::lock_guard lock(mutex_);
        keys_.push_back(key);
        maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
      }
      std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>{}(key)));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (maxDelayMs_ * 1000 + 1)));
      TTileAnswer answer;
      answer.Body = body_(key);
      answer.Arrived = !answer.Body.empty();
      answer.Status = answer.Arrived ? 200 : 404;
      {
        std::lock_guard lock(mutex_);
        --inFlight_;
      }
      return answer;
    }
  }
  std::vector<std::string> Keys() const {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  int MaxInFlight() const {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }
  int InFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
  }

 private:
  TBodyOf body_;
  unsigned maxDelayMs_;
  mutable std::mutex mutex_;
  std::vector<std::string> keys_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
};

// A tile of its own for each key (a gradient whose colours come from the
// key), so a tile drawn in the wrong place or order changes pixels.
std::string PatternTile(const std::string& key) {
  const uint32_t h = static_cast<uint32_t>(std::hash<std::string>{}(key));
  return EncodeTile([h](int i, int j) {
    return ((h + static_cast<uint32_t>(i) * 3) & 0xFF) << 16 |
           ((h >> 8) + static_cast<uint32_t>(j) * 5) % 256 << 8 |
           ((h >> 16) + static_cast<uint32_t>(i + j)) % 256;
  });
}

// Every fourth key (by its hash) has no tile, so skipping is part of each fill.
TBodyOf PatternBodies() {
  auto cache = std::make_shared<std::map<std::string, std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  return [cache, mutex](const std::string& key) {
    if (std::hash<std::string>{}(key) % 4 == 0) return std::string();
    std::lock_guard lock(*mutex);
    auto it = cache->find(key);
    if (it == cache->end()) it = cache->emplace(key, PatternTile(key)).first;
    return it->second;
  };
}

struct TFillResult {
  std::unique_ptr<TBitmap> Picture = std::make_unique<TBitmap>();  // TBitmap cannot be copied or moved
  std::vector<std::string> Keys;
  TFillProgress Last;
  int Pauses = 0;
  std::string Error;  // what() of the error that ended the fill; "" when none
};

void StartPicture(TBitmap& picture, int width, int height) {
  picture.SetWidth(width);
  picture.SetHeight(height);
  // A pattern under the tiles: a skipped tile must leave it as it was.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.SetPixel(x, y, 0xFF000000u | (x * 131 + y * 71));
}

TFillResult SequentialFill(const TGeoRect& area, int width, int height, const TBodyOf& body) {
  TFillResult result;
  StartPicture(*result.Picture, width, height);
  MemoryTileSource source(body);
  PauseCounter pauses;
  try {
    ShowGeoRect(*result.Picture, area,
                MemoryFill(source, pauses, [&](const TFillProgress& p) { result.Last = p; }));
  } catch (const std::exception& e) {
    result.Error = e.what();
  }
  result.Keys = source.Keys();
  result.Pauses = pauses.Count();
  return result;
}

TFillResult ParallelFill(const TGeoRect& area, int width, int height, const TBodyOf& body, int connections,
                         int maxDelayMs) {
  TFillResult result;
  StartPicture(*result.Picture, width, height);
  DelayedFetch fetch(body, maxDelayMs);
  PauseCounter pauses;
  {
    TPrefetcher parallel(fetch, connections);
    TTileStack stack(parallel);
    TFillContext context;
    context.Stack = &stack;
    context.Pause = pauses.Pause();
    context.Observer = [&](const TFillProgress& p) { result.Last = p; };
    try {
      ShowGeoRect(*result.Picture, area, context);
    } catch (const std::exception& e) {
      result.Error = e.what();
    }
  }
  // The source is gone: every worker has been joined, no fetch still runs.
  EXPECT_EQ(fetch.InFlight(), 0);
  EXPECT_LE(fetch.MaxInFlight(), connections);
  result.Keys = fetch.Keys();
  result.Pauses = pauses.Count();
  return result;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

struct TArea {
  const char* Name;
  TGeoRect Area;
  int Width, Height;
};

const TArea kAreas[] = {
    {"preset 1", kPresets[0].Area, 521, 473},
    {"preset 2", kPresets[1].Area, 521, 473},
    {"preset 3", kPresets[2].Area, 521, 473},
    // Tile edges that fall between pixels: neighbours overlap by one pixel.
    {"overlapping edges", {-7.3, -3.1, 6.9, 4.4}, 997, 613},
    {"tiny picture, enlarged tiles", {-30.0, -20.0, 40.0, 30.0}, 57, 41},
    // West of -180 and north of the Mercator square: columns and rows outside
    // the world are not requested.
    {"beyond the world's edges", {-185, 60, -150, 89}, 300, 200},
    {"many small tiles", {10.0, 45.0, 10.9, 45.5}, 1800, 1200},
};

TEST(ParallelFill, SamePictureAndSameRequestsAsASequentialFill) {
  const TBodyOf body = PatternBodies();
  int skipped = 0;
  for (const TArea& area : kAreas) {
    const TFillResult sequential = SequentialFill(area.Area, area.Width, area.Height, body);
    ASSERT_EQ(sequential.Error, "");
    ASSERT_GT(sequential.Last.Drawn, 0) << area.Name;
    skipped += sequential.Last.Requested - sequential.Last.Drawn;
    for (int connections : {1, 2, 3, 8, 16}) {
      SCOPED_TRACE(std::string(area.Name) + ", " + std::to_string(connections) + " connections");
      const TFillResult parallel = ParallelFill(area.Area, area.Width, area.Height, body, connections, 3);
      EXPECT_EQ(parallel.Error, "");
      EXPECT_EQ(Differs(*sequential.Picture, *parallel.Picture), "");
      // Each tile once: the same multiset of requests (a key past the last
      // column may repeat one inside, as in the sequential fill).
      EXPECT_EQ(Sorted(sequential.Keys), Sorted(parallel.Keys));
      EXPECT_EQ(sequential.Last.Requested, parallel.Last.Requested);
      EXPECT_EQ(sequential.Last.Drawn, parallel.Last.Drawn);
      EXPECT_EQ(sequential.Pauses, parallel.Pauses);
    }
  }
  EXPECT_GT(skipped, 2);
}

// The quantisation table the first component names is made undefined: the
// header still loads, and decoding (at the draw) fails.
std::string FailsWhenDecoded(std::string jpeg) {
  const size_t sof = jpeg.find("\xFF\xC0");
  if (sof == std::string::npos || sof + 12 >= jpeg.size())
    ADD_FAILURE() << "no baseline frame header";
  else
    jpeg[sof + 12] = 3;
  return jpeg;
}

TEST(ParallelFill, TheFirstErrorInDrawingOrderEndsTheFill) {
  // Preset 2 has 20 tiles; keys are named by their place in the paint order.
  const TGeoRect area = kPresets[1].Area;
  std::vector<std::string> order;
  {
    TBitmap picture;
    StartPicture(picture, 521, 473);
    MemoryTileSource source([](const std::string&) { return std::string(); });
    PauseCounter pauses;
    ShowGeoRect(picture, area, MemoryFill(source, pauses));
    order = source.Keys();
  }
  ASSERT_EQ(order.size(), 20u);
  const std::string good = PatternTile("good");
  const std::string undecodable = FailsWhenDecoded(PatternTile("bad"));
  const std::string notJpeg = "<html>no tile here</html>";

  struct TCase {
    const char* Name;
    std::map<size_t, std::string> Bodies;  // by place in the paint order; other tiles are good
  };
  const TCase cases[] = {
      {"not a JPEG at 5, undecodable at 9", {{5, notJpeg}, {9, undecodable}}},
      {"undecodable at 5, not a JPEG at 9", {{5, undecodable}, {9, notJpeg}}},
      {"undecodable at the first tile", {{0, undecodable}, {1, notJpeg}}},
      {"not a JPEG at the last tile", {{19, notJpeg}}},
      {"undecodable at 12 after a missing tile", {{11, ""}, {12, undecodable}, {13, notJpeg}}},
  };
  for (const TCase& c : cases) {
    const TBodyOf body = [&](const std::string& key) {
      const size_t place = std::find(order.begin(), order.end(), key) - order.begin();
      const auto it = c.Bodies.find(place);
      return it == c.Bodies.end() ? good : it->second;
    };
    const TFillResult sequential = SequentialFill(area, 521, 473, body);
    ASSERT_NE(sequential.Error, "") << c.Name;
    for (int connections : {2, 8, 16}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(connections) + " connections");
      // The later tiles answer faster than the failing one, so they are
      // fetched before it, and must still not raise first.
      const TFillResult parallel = ParallelFill(area, 521, 473, body, connections, 5);
      EXPECT_EQ(sequential.Error, parallel.Error);
      EXPECT_EQ(Differs(*sequential.Picture, *parallel.Picture), "");
      EXPECT_EQ(sequential.Last.Requested, parallel.Last.Requested);
      EXPECT_EQ(sequential.Last.Drawn, parallel.Last.Drawn);
      EXPECT_EQ(sequential.Pauses, parallel.Pauses);
      // Every tile the sequential fill asked for was asked for once.
      const std::vector<std::string> keys = parallel.Keys;
      for (const std::string& key : sequential.Keys)
        EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 1) << key;
    }
  }
}

// A fault raised by the fetch itself (a configuration error) is raised for
// the tile it belongs to, not before the tiles ahead of it are drawn.
TEST(ParallelFill, AFetchErrorIsRaisedAtItsOwnTile) {
  const TGeoRect area = kPresets[1].Area;
  const std::string good = PatternTile("good");
  std::atomic<int> fetched{0};
  struct TFaulty : TTileSource {
    std::atomic<int>& fetched;
    const std::string& good;
    std::vector<TTileId> tiles;
    TFaulty(std::atomic<int>& f, const std::string& g) : fetched(f), good(g) {}
    void Prepare(const std::vector<TTileId>& t, std::stop_token) override { tiles = t; }
    TTileAnswer Fetch(const TTileRequest& request) override {
      ++fetched;
      if (request.Tile == tiles[3]) throw ESettingsError("no tile server");
      TTileAnswer answer;
      answer.Arrived = true;
      answer.Status = 200;
      answer.Body = good;
      return answer;
    }
  } faulty(fetched, good);
  TPrefetcher parallel(faulty, 4);
  TTileStack stack(parallel);
  TBitmap picture;
  StartPicture(picture, 521, 473);
  int drawn = 0;
  TFillContext context;
  context.Stack = &stack;
  context.Pause = [](unsigned) {};
  context.Observer = [&](const TFillProgress& p) { drawn = p.Drawn; };
  EXPECT_THROW(ShowGeoRect(picture, area, context), ESettingsError);
  EXPECT_EQ(drawn, 3);
  EXPECT_GE(fetched.load(), 4);
}

// Answers wait for the painter in a bounded queue: a painter that stops
// taking them stops the workers after a few answers per connection.
TEST(ParallelFill, FetchingAheadIsBounded) {
  for (int connections : {1, 2, 5}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    DelayedFetch fetch([](const std::string&) { return std::string(); }, 0);
    TPrefetcher parallel(fetch, connections);
    std::vector<TTileId> tiles;
    for (int x = 0; x < 40; ++x)
      for (int y = 0; y < 10; ++y) tiles.push_back({10, x, y});
    parallel.Prepare(tiles, {});
    const size_t bound = static_cast<size_t>(connections) * 4;
    for (int i = 0; i < 500 && fetch.Keys().size() < bound; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fetch.Keys().size(), bound);
    EXPECT_FALSE(parallel.Fetch({tiles[0], {}, {}}).Arrived);
    for (int i = 0; i < 500 && fetch.Keys().size() < bound + 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fetch.Keys().size(), bound + 1);
  }
}

// The tiles fetched once every connection has fetched and none is fetching,
// and a while after for any worker that would still (wrongly) take a tile:
// every connection's first answer, and one more at most while only one
// answer waited.
size_t FetchedOnceSettled(const DelayedFetch& fetch, int connections) {
  for (int i = 0; i < 500 && (fetch.Keys().size() < static_cast<size_t>(connections) || fetch.InFlight() > 0);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t fetched = fetch.Keys().size();
  EXPECT_GE(fetched, static_cast<size_t>(connections));
  EXPECT_LE(fetched, static_cast<size_t>(connections) + 2);
  return fetched;
}

// Large answers are also bounded by their bytes: tiles near the body limit
// would otherwise fill the window with hundreds of megabytes.
TEST(ParallelFill, FetchingAheadIsBoundedInBytes) {
  const int connections = 4;
  DelayedFetch fetch([](const std::string&) { return std::string(20u << 20, 'x'); }, 0);
  TPrefetcher parallel(fetch, connections);
  std::vector<TTileId> tiles;
  for (int x = 0; x < 40; ++x) tiles.push_back({10, x, 0});
  parallel.Prepare(tiles, {});
  // 32 MiB hold one 20 MiB body, not two.
  const size_t before = FetchedOnceSettled(fetch, connections);
  // Taking the waiting answers lets the next fetches go.
  for (size_t i = 0; i < before; ++i) EXPECT_EQ(parallel.Fetch({tiles[i], {}, {}}).Body.size(), 20u << 20);
  for (int i = 0; i < 500 && fetch.Keys().size() <= before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(fetch.Keys().size(), before);
}

// The pixels of Picture drawn at the top-left of a white tile-sized bitmap.
std::vector<uint32_t> Drawn(TGraphic& picture) {
  TBitmap tile;
  tile.SetWidth(256);
  tile.SetHeight(256);
  tile.Canvas().Draw(0, 0, picture);
  std::vector<uint32_t> pixels;
  for (int y = 0; y < 256; ++y) pixels.insert(pixels.end(), tile.ScanLine(y), tile.ScanLine(y) + 256);
  return pixels;
}

// Given what the caller draws, the workers decode what arrives without a
// picture: the picture drawn is the caller's decoder's, and a body that does
// not decode goes up bare, for the caller's decoder to raise what it raises.
TEST(ParallelFill, WorkersHandUpTheDecodedPictureTheCallerWouldDraw) {
  const std::string jpeg = PatternTile("a");
  const std::string png = SolidTestPng(256, 0x336699);
  struct TCase {
    const char* Name;
    TMediaAccept Accept;
    std::string Body;
    bool Decoded;
  };
  const std::vector<TCase> cases = {
      {"JPEG, key form", TMediaAccept::JpegOnly, jpeg, true},
      {"JPEG, template", TMediaAccept::JpegOrPng, jpeg, true},
      {"PNG, template", TMediaAccept::JpegOrPng, png, true},
      {"PNG, key form", TMediaAccept::JpegOnly, png, false},
      {"PNG cut short", TMediaAccept::JpegOrPng, png.substr(0, png.size() / 2), false},
      {"HTML", TMediaAccept::JpegOrPng, "<html>busy</html>", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    DelayedFetch fetch([&](const std::string&) { return c.Body; }, 0);
    TPrefetcher parallel(fetch, 3, c.Accept);
    const std::vector<TTileId> tiles = {{10, 1, 1}, {10, 2, 1}, {10, 3, 1}, {10, 4, 1}};
    parallel.Prepare(tiles, {});
    for (const TTileId& tile : tiles) {
      TTileAnswer answer = parallel.Fetch({tile, {}, {}});
      ASSERT_TRUE(answer.Arrived);
      EXPECT_EQ(answer.Body, c.Body);
      ASSERT_EQ(answer.Picture != nullptr, c.Decoded);
      TTileDecoder decoder(c.Accept);
      if (c.Decoded) {
        EXPECT_TRUE(Drawn(*answer.Picture) == Drawn(decoder.Load(c.Body)));
      } else {
        EXPECT_ANY_THROW(Drawn(decoder.Load(c.Body)));
      }
    }
  }
  // Without it, bodies go up as they came, as before.
  DelayedFetch fetch([&](const std::string&) { return jpeg; }, 0);
  TPrefetcher parallel(fetch, 3);
  parallel.Prepare({{10, 1, 1}}, {});
  EXPECT_EQ(parallel.Fetch({{10, 1, 1}, {}, {}}).Picture, nullptr);
}

// A picture decoded below (by the cache) goes up as it is: never decoded twice.
TEST(ParallelFill, APictureFromBelowIsNotDecodedAgain) {
  auto picture = std::make_shared<TBitmap>();
  picture->SetWidth(256);
  picture->SetHeight(256);
  struct Decoded : TTileSource {
    std::shared_ptr<TGraphic> Picture;
    void Prepare(const std::vector<TTileId>&, std::stop_token) override {}
    TTileAnswer Fetch(const TTileRequest&) override {
      TTileAnswer answer;
      answer.Arrived = answer.Complete = true;
      answer.Status = 200;
      answer.Body = "not decoded again";
      answer.Picture = Picture;
      return answer;
    }
  } below;
  below.Picture = picture;
  TPrefetcher parallel(below, 2, TMediaAccept::JpegOnly);
  parallel.Prepare({{10, 1, 1}, {10, 2, 1}}, {});
  EXPECT_EQ(parallel.Fetch({{10, 1, 1}, {}, {}}).Picture, picture);
  EXPECT_EQ(parallel.Fetch({{10, 2, 1}, {}, {}}).Picture, picture);
}

// Decoded pictures count in the bytes that wait: small bodies of large
// pictures (a 2048 x 2048 PNG of one colour is 16 MiB of pixels in a few
// kilobytes) stop the workers after about two of them, not a window's worth.
TEST(ParallelFill, FetchingAheadCountsDecodedPictures) {
  const int connections = 4;
  const std::string png = SolidTestPng(2048, 0x204060);
  ASSERT_LT(png.size(), 1u << 20);
  DelayedFetch fetch([&](const std::string&) { return png; }, 0);
  TPrefetcher parallel(fetch, connections, TMediaAccept::JpegOrPng);
  std::vector<TTileId> tiles;
  for (int x = 0; x < 40; ++x) tiles.push_back({10, x, 0});
  parallel.Prepare(tiles, {});
  const size_t before = FetchedOnceSettled(fetch, connections);
  for (size_t i = 0; i < before; ++i) {
    const TTileAnswer answer = parallel.Fetch({tiles[i], {}, {}});
    ASSERT_NE(answer.Picture, nullptr);
    EXPECT_EQ(answer.Picture->Width(), 2048);
  }
  // Taking them lets the next fetches go, and every tile still comes.
  for (size_t i = before; i < tiles.size(); ++i)
    EXPECT_NE(parallel.Fetch({tiles[i], {}, {}}).Picture, nullptr);
  EXPECT_EQ(fetch.Keys().size(), tiles.size());
}

// Many callers of one prefetcher, each waking only for its own answer, and
// workers woken one at a time: every answer reaches its caller, in order.
TEST(ParallelFill, EveryAnswerReachesItsCallerWhateverTheTiming) {
  for (int maxDelayMs : {0, 2}) {
    for (int connections : {2, 8}) {
      SCOPED_TRACE(std::to_string(connections) + " connections, delays up to " + std::to_string(maxDelayMs) +
                   " ms");
      DelayedFetch fetch([](const std::string& key) { return key; }, maxDelayMs);
      TPrefetcher parallel(fetch, connections, TMediaAccept::JpegOnly);
      std::vector<TTileId> tiles;
      for (int x = 0; x < 300; ++x) tiles.push_back({12, x % 30, x / 30});
      parallel.Prepare(tiles, {});
      for (const TTileId& tile : tiles) {
        const TTileAnswer answer = parallel.Fetch({tile, {}, {}});
        ASSERT_EQ(answer.Body, TileKey(tile));
        EXPECT_EQ(answer.Picture, nullptr);
      }
      EXPECT_EQ(fetch.Keys().size(), tiles.size());
    }
  }
}

// Through the real client and a loopback tile server: the same picture and
// the same requests as the sequential download, the answers delayed.
TEST(ParallelFill, OverHttpTheSameAsTheSequentialDownload) {
  const TBodyOf body = PatternBodies();
  std::mt19937 random(7);
  std::mutex randomMutex;
  ScriptedTileSource server([&](const std::string& key) {
    unsigned delay;
    {
      std::lock_guard lock(randomMutex);
      delay = random() % 4;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return body(key);
  });
  TSettings settings;
  settings.TileServerHost = server.HostPort();
  for (const TArea& area : {kAreas[0], kAreas[1], kAreas[3]}) {
    SCOPED_TRACE(area.Name);
    TBitmap sequential;
    StartPicture(sequential, area.Width, area.Height);
    const size_t before = server.Keys().size();
    TTileStack plainStack(settings);
    TFillContext plain;
    plain.Stack = &plainStack;
    plain.Pause = [](unsigned) {};
    ShowGeoRect(sequential, area.Area, plain);
    const std::vector<std::string> afterSequential = server.Keys();
    const std::vector<std::string> sequentialKeys(afterSequential.begin() + before, afterSequential.end());

    TFillSettings fill;
    fill.Connections = 8;
    fill.PauseMs = 0;
    TBitmap parallel;
    StartPicture(parallel, area.Width, area.Height);
    const size_t middle = afterSequential.size();
    {
      TTileStack stack(settings, fill);
      TFillContext context;
      context.Stack = &stack;
      ShowGeoRect(parallel, area.Area, context);
    }
    const std::vector<std::string> all = server.Keys();
    const std::vector<std::string> parallelKeys(all.begin() + middle, all.end());
    EXPECT_EQ(Differs(sequential, parallel), "");
    EXPECT_EQ(Sorted(sequentialKeys), Sorted(parallelKeys));
  }
}

}  // namespace
}  // namespace satview::test

namespace satview::test {
namespace {

TEnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ResolveFillSettings, SettingsGivenWinOverFast) {
  struct TCase {
    const char* Name;
    TSettings Settings;
    TFillRequest Request;
    int Connections;
    unsigned PauseMs;
    std::string CacheFolder;
    int CacheMaxMB;
  };
  auto with = [](auto set) {
    TSettings s;
    set(s);
    return s;
  };
  const TCase cases[] = {
      {"nothing given", {}, {}, 1, 20, "", 1024},
      {"--fast", {}, {true, false}, 8, 0, "/xdg/satview", 1024},
      {"--fast, Connections=3",
       with([](TSettings& s) { s.Connections = 3; }),
       {true, false},
       3,
       0,
       "/xdg/satview",
       1024},
      {"--fast, TilePauseMs=20",
       with([](TSettings& s) { s.TilePauseMs = 20; }),
       {true, false},
       8,
       20,
       "/xdg/satview",
       1024},
      {"--fast, Cache=off", with([](TSettings& s) { s.Cache = "off"; }), {true, false}, 8, 0, "", 1024},
      {"--fast, Cache=/srv/tiles",
       with([](TSettings& s) { s.Cache = "/srv/tiles"; }),
       {true, false},
       8,
       0,
       "/srv/tiles",
       1024},
      {"Connections=16 alone", with([](TSettings& s) { s.Connections = 16; }), {}, 16, 20, "", 1024},
      {"TilePauseMs=0 alone", with([](TSettings& s) { s.TilePauseMs = 0; }), {}, 1, 0, "", 1024},
      {"Cache=on alone", with([](TSettings& s) { s.Cache = "on"; }), {}, 1, 20, "/xdg/satview", 1024},
      {"CacheMaxMB=5", with([](TSettings& s) { s.CacheMaxMB = 5; }), {}, 1, 20, "", 5},
      {"--offline turns the cache on", {}, {false, true}, 1, 20, "/xdg/satview", 1024},
      {"a folder of tiles is read without a pause",
       with([](TSettings& s) { s.TileUrl = "file:///srv/{z}/{x}/{y}.png"; }),
       {},
       1,
       0,
       "",
       1024},
      {"an MBTiles file, even with TilePauseMs given",
       with([](TSettings& s) {
         s.TileUrl = "mbtiles:///srv/world.mbtiles";
         s.TilePauseMs = 50;
       }),
       {},
       1,
       0,
       "",
       1024},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFillSettings fill =
        ResolveFillSettings(c.Settings, c.Request, Env({{"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}}));
    EXPECT_EQ(fill.Connections, c.Connections);
    EXPECT_EQ(fill.PauseMs, c.PauseMs);
    EXPECT_EQ(fill.CacheFolder, c.CacheFolder);
    EXPECT_EQ(fill.CacheMaxMB, c.CacheMaxMB);
    EXPECT_EQ(fill.Offline, c.Request.Offline);
  }
}

// --fast asks a template's service for 64 tiles at once (HTTP/2 streams of
// one connection) on the 8 connections it always opened over HTTP/1.1; the
// key form and a folder of tiles keep 8, and Connections given wins.
TEST(ResolveFillSettings, FastAsksATemplateServiceForSixtyFourAtOnce) {
  const struct {
    const char* name;
    std::string tileUrl;
    std::optional<int> connections;
    int atOnce;
    int hostConnections;
  } rows[] = {
      {"a template", "https://tiles.example/{z}/{x}/{y}.png", std::nullopt, 64, 8},
      {"a template, Connections=4", "https://tiles.example/{z}/{x}/{y}.png", 4, 4, 0},
      {"the key form", "", std::nullopt, 8, 0},
      {"a folder of tiles", "file:///srv/{z}/{x}/{y}.png", std::nullopt, 8, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TSettings settings;
    settings.TileServerHost = "tiles.example";
    settings.TileUrl = row.tileUrl;
    settings.Connections = row.connections;
    const TFillSettings fill = ResolveFillSettings(settings, {true, false}, Env({{"HOME", "/home/u"}}));
    EXPECT_EQ(fill.Connections, row.atOnce);
    EXPECT_EQ(fill.HostConnections, row.hostConnections);
  }
}

// Past 16 tiles at once only a template's service is asked, its tiles
// sharing HTTP/2 connections; the key form and a local source refuse it.
TEST(ResolveFillSettings, MoreThanSixteenAtOnceOnlyForATemplateService) {
  const struct {
    const char* name;
    std::string tileUrl;
    int connections;
    bool taken;
  } rows[] = {
      {"a template, 64", "https://tiles.example/{z}/{x}/{y}.png", 64, true},
      {"the key form, 16", "", 16, true},
      {"the key form, 17", "", 17, false},
      {"a folder of tiles, 17", "file:///srv/{z}/{x}/{y}.png", 17, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TSettings settings;
    settings.TileServerHost = "tiles.example";
    settings.TileUrl = row.tileUrl;
    settings.Connections = row.connections;
    const auto env = Env({{"HOME", "/home/u"}});
    if (row.taken) {
      EXPECT_EQ(ResolveFillSettings(settings, {}, env).Connections, row.connections);
    } else {
      try {
        ResolveFillSettings(settings, {}, env);
        ADD_FAILURE() << "taken";
      } catch (const ESettingsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Connections above 16 is only for a TileUrl service (its tiles share HTTP/2 "
                  "connections); got 17");
      }
    }
  }
}

TEST(ResolveFillSettings, TheCacheFolderComesFromTheEnvironment) {
  struct TCase {
    std::map<std::string, std::string> Vars;
    std::string Folder;  // "" = error
  };
  const TCase cases[] = {
      {{{"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/satview"},
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.cache/satview"},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.cache/satview"},
      {{{"HOME", "/home/u"}}, "/home/u/.cache/satview"},
      {{{"HOME", "home"}}, ""},
      {{}, ""},
  };
  TSettings settings;
  settings.Cache = "on";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Folder);
    if (c.Folder.empty()) {
      EXPECT_THROW(ResolveFillSettings(settings, {}, Env(c.Vars)), ESettingsError);
    } else {
      EXPECT_EQ(ResolveFillSettings(settings, {}, Env(c.Vars)).CacheFolder, c.Folder);
    }
  }
  TSettings off;
  off.Cache = "off";
  EXPECT_THROW(ResolveFillSettings(off, {false, true}, Env({{"HOME", "/h"}})), ESettingsError);
}

// With nothing set, the stack adds nothing: the fill downloads over HTTP,
// one tile at a time, JPEG only, with the 20 ms pause; a template lets PNG
// in; Connections puts the prefetcher on top.
TEST(TileStack, TheDefaultSettingsLeaveTheFillAsItIs) {
  const TTileStack plain{TSettings{}, TFillSettings{}};
  EXPECT_NE(dynamic_cast<THttpEndpoint*>(&plain.Source()), nullptr);
  EXPECT_EQ(plain.PauseMs(), 20u);
  EXPECT_EQ(plain.Accept(), TMediaAccept::JpegOnly);

  TSettings withTemplate;
  withTemplate.TileUrl = "http://127.0.0.1:1/{z}/{x}/{y}.png";
  EXPECT_EQ(TTileStack{withTemplate}.Accept(), TMediaAccept::JpegOrPng);

  TFillSettings parallel;
  parallel.Connections = 2;
  parallel.PauseMs = 0;
  const TTileStack fetching(TSettings{}, parallel);
  EXPECT_NE(dynamic_cast<TPrefetcher*>(&fetching.Source()), nullptr);
  EXPECT_EQ(fetching.PauseMs(), 0u);
}

// With several connections the stack's tiles come up decoded, whatever their
// origin (here a folder); with one, the fill decodes them as before.
TEST(TileStack, SeveralConnectionsHandUpDecodedTiles) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "10" / "1");
  const std::string jpeg = PatternTile("folder");
  std::ofstream(dir.Path() / "10" / "1" / "2.jpg", std::ios::binary) << jpeg;
  TSettings settings;
  settings.TileUrl = "file://" + dir.Path().string() + "/{z}/{x}/{y}.jpg";
  const TTileId tile = TTileId::AtDepth(10, 1, 2);
  for (int connections : {1, 2}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    TFillSettings fill;
    fill.Connections = connections;
    fill.PauseMs = 0;
    TTileStack stack(settings, fill);
    stack.Source().Prepare({tile}, {});
    TTileAnswer answer = stack.Source().Fetch({tile, {}, {}});
    ASSERT_TRUE(answer.Arrived);
    EXPECT_EQ(answer.Body, jpeg);
    ASSERT_EQ(answer.Picture != nullptr, connections > 1);
    if (answer.Picture) {
      TTileDecoder decoder(TMediaAccept::JpegOrPng);
      EXPECT_TRUE(Drawn(*answer.Picture) == Drawn(decoder.Load(jpeg)));
    }
  }
}

}  // namespace
}  // namespace satview::test
