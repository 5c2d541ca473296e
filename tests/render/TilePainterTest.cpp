#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "UnitGMaps/TileDownload.h"
#include "base/Errors.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/TilePainter.h"
#include "settings/Settings.h"
#include "tests/render/TestTiles.h"
#include "tests/support/TestPng.h"
#include "tiles/TileAddress.h"

using namespace satview;

namespace satview::test {
namespace {

const TGeoRect kWestAfrica{-20, -15, 20, 30};
const TRect kWestAfricaRange{7, 6, 8, 8};

// The six tiles of West Africa at level 16 in painting order, with where
// they land in a 315 x 473 picture and which part of the tile they show.
struct PlacedTile {
  const char* key;
  TRect dst;
  TRect src;
};
const PlacedTile kWestAfricaTiles[] = {
    {"tqssr", {0, 0, 158, 85}, {28, 147, 256, 256}},  {"tqsss", {0, 84, 158, 316}, {28, 0, 256, 256}},
    {"ttrrr", {0, 315, 158, 473}, {28, 0, 256, 176}}, {"trttq", {157, 0, 315, 85}, {0, 147, 228, 256}},
    {"trttt", {157, 84, 315, 316}, {0, 0, 228, 256}}, {"tsqqq", {157, 315, 315, 473}, {0, 0, 228, 176}},
};

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

std::string Hex(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", c & 0xFFFFFF);
  return text;
}

void MakePicture(TBitmap& bitmap, int width, int height) {
  bitmap.SetWidth(width);
  bitmap.SetHeight(height);
}

// Every pixel of the picture against a reference painted rectangle by
// rectangle in the painter's order, so the one-pixel overlaps must go to the
// later (east, then south) tile. The same fill runs on tiles in memory and on
// the default source, DownloadTile over HTTP from a loopback tile server.
TEST(PaintTiles, SolidTilesLandInTheirRectangles) {
  const uint32_t colours[] = {0xE01010, 0x10E010, 0x1010E0, 0xE0E010, 0x10E0E0, 0xE010E0};
  std::map<std::string, std::string> bodies;
  std::map<std::string, uint32_t> colourOf;
  for (size_t i = 0; i < std::size(kWestAfricaTiles); ++i) {
    bodies[kWestAfricaTiles[i].key] = SolidTile(colours[i]);
    colourOf[kWestAfricaTiles[i].key] = colours[i];
  }
  std::vector<std::string> order;
  for (const PlacedTile& t : kWestAfricaTiles) order.push_back(t.key);

  for (const bool overHttp : {false, true}) {
    SCOPED_TRACE(overHttp ? "over HTTP" : "in memory");
    MemoryTileSource memory(bodies);
    PauseCounter pauses;
    std::vector<TFillProgress> reports;
    TFillContext context = MemoryFill(memory, pauses, [&](const TFillProgress& p) { reports.push_back(p); });
    std::optional<ScriptedTileSource> server;
    if (overHttp) {
      server.emplace([&](const std::string& key) { return bodies[key]; });
      context.Stack = nullptr;
    }

    TBitmap picture;
    MakePicture(picture, 315, 473);
    PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, context);

    std::vector<uint32_t> expected(315 * 473, TBitmap::kWhite);
    for (const PlacedTile& t : kWestAfricaTiles) {
      for (int y = t.dst.Top; y < t.dst.Bottom; ++y)
        for (int x = t.dst.Left; x < t.dst.Right; ++x) expected[y * 315 + x] = colourOf[t.key];
    }
    int wrong = 0;
    for (int y = 0; y < 473; ++y) {
      for (int x = 0; x < 315; ++x) {
        if (!Near(picture.Pixel(x, y), expected[y * 315 + x], 3) && ++wrong <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << Hex(picture.Pixel(x, y)) << ", expected "
                        << Hex(expected[y * 315 + x]);
        }
      }
    }
    EXPECT_EQ(wrong, 0);

    EXPECT_EQ(overHttp ? server->Keys() : memory.Keys(), order);
    EXPECT_EQ(pauses.Count(), 6);
    EXPECT_EQ(pauses.LastMs(), 20u);
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(reports.front().Requested, 0);
    EXPECT_EQ(reports.back().Total, 6);
    EXPECT_EQ(reports.back().Requested, 6);
    EXPECT_EQ(reports.back().Drawn, 6);
  }
}

// One tile at a time carries its own pixel coordinates as colour (red = column,
// green = row): the corners of its rectangle show which part of the tile was
// cropped, and nothing outside the rectangle changes.
TEST(PaintTiles, CropsTheTileToTheSourceRectangle) {
  const std::string gradient =
      EncodeTile([](int i, int j) { return static_cast<uint32_t>(i << 16 | j << 8); });
  for (const PlacedTile& t : kWestAfricaTiles) {
    SCOPED_TRACE(t.key);
    MemoryTileSource source([&](const std::string& key) { return key == t.key ? gradient : std::string(); });
    PauseCounter pauses;
    TBitmap picture;
    MakePicture(picture, 315, 473);
    PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, MemoryFill(source, pauses));

    EXPECT_EQ(pauses.Count(), 1);
    int outside = 0, inside = 0;
    for (int y = 0; y < 473; ++y) {
      for (int x = 0; x < 315; ++x) {
        const bool in = x >= t.dst.Left && x < t.dst.Right && y >= t.dst.Top && y < t.dst.Bottom;
        const uint32_t c = picture.Pixel(x, y);
        if (!in && c != TBitmap::kWhite) ++outside;
        if (in && (c & 0xFF) > 8) ++inside;  // the tile's blue is 0; white is not
      }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(inside, 0);
    const uint32_t topLeft = picture.Pixel(t.dst.Left, t.dst.Top);
    const uint32_t bottomRight = picture.Pixel(t.dst.Right - 1, t.dst.Bottom - 1);
    EXPECT_TRUE(Near(topLeft, static_cast<uint32_t>(t.src.Left << 16 | t.src.Top << 8), 3)) << Hex(topLeft);
    EXPECT_TRUE(
        Near(bottomRight, static_cast<uint32_t>((t.src.Right - 1) << 16 | (t.src.Bottom - 1) << 8), 3))
        << Hex(bottomRight);
  }
}

// In memory and over HTTP through the four-argument call, which waits for
// real after a tile that arrived; none arrives here.
TEST(PaintTiles, MissingTilesLeaveThePictureAsItWas) {
  for (const bool overHttp : {false, true}) {
    SCOPED_TRACE(overHttp ? "over HTTP" : "in memory");
    MemoryTileSource memory([](const std::string&) { return std::string(); });
    PauseCounter pauses;
    TBitmap picture;
    MakePicture(picture, 315, 473);
    for (int y = 0; y < 473; ++y)
      for (int x = 0; x < 315; ++x) picture.SetPixel(x, y, 0xFF000000u | (x * 131 + y * 71));
    if (overHttp) {
      ScriptedTileSource server([](const std::string&) { return std::string(); });
      PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16);
      EXPECT_EQ(server.Keys().size(), 6u);
    } else {
      PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, MemoryFill(memory, pauses));
      EXPECT_EQ(memory.Keys().size(), 6u);
      EXPECT_EQ(pauses.Count(), 0);
    }
    ASSERT_EQ(picture.Width(), 315);
    ASSERT_EQ(picture.Height(), 473);
    int changed = 0;
    for (int y = 0; y < 473; ++y)
      for (int x = 0; x < 315; ++x) changed += picture.Pixel(x, y) != (0xFF000000u | (x * 131 + y * 71));
    EXPECT_EQ(changed, 0);
  }
}

// A body that is not a JPEG ends the painter at that tile with the decoder's
// error; the tile before it was drawn, none after it was requested.
TEST(PaintTiles, ABodyThatIsNotJpegEndsThePainter) {
  const std::string red = SolidTile(0xE01010);
  MemoryTileSource source([&](const std::string& key) {
    return key == "tqsss" ? std::string("<html>no tile here</html>") : red;
  });
  PauseCounter pauses;
  TBitmap picture;
  MakePicture(picture, 315, 473);
  try {
    PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, MemoryFill(source, pauses));
    ADD_FAILURE() << "no error";
  } catch (const EJPEG& e) {
    EXPECT_STREQ(e.what(), "Erreur JPEG #53");
  }
  EXPECT_EQ(source.Keys(), (std::vector<std::string>{"tqssr", "tqsss"}));
  EXPECT_EQ(pauses.Count(), 1);
  EXPECT_TRUE(Near(picture.Pixel(10, 10), 0xE01010, 3));
  EXPECT_EQ(picture.Pixel(10, 100), TBitmap::kWhite);
}

// A URL template's service may answer anything: a body that is not a tile
// image is a missing tile with its reason, and the fill goes on (the picture
// is the one where that tile never came). The key form's service is bound to
// JPEG: the same body ends the painter with the decoder's error.
TEST(PaintTiles, ABodyThatIsNotAnImageIsAMissingTileFromATemplate) {
  const std::string red = SolidTile(0xE01010);
  const std::string png = SolidTestPng(4, 0x808080);
  struct TCase {
    const char* Name;
    std::string Body;
  };
  const TCase cases[] = {
      {"an HTML page", "<html>busy</html>"},
      {"a JPEG's header, then its end marker", red.substr(0, 200) + "\xFF\xD9"},
      {"a PNG's signature, then its end chunk", png.substr(0, 8) + png.substr(png.size() - 12)},
  };
  TBitmap without;
  {
    MemoryTileSource source([&](const std::string& key) { return key == "tqsss" ? std::string() : red; });
    PauseCounter pauses;
    MakePicture(without, 315, 473);
    PaintTiles(without, kWestAfricaRange, kWestAfrica, 16, MemoryFill(source, pauses));
  }
  for (const TCase& c : cases) {
    for (const TMediaAccept accept : {TMediaAccept::JpegOrPng, TMediaAccept::JpegOnly}) {
      const bool fromTemplate = accept == TMediaAccept::JpegOrPng;
      SCOPED_TRACE(std::string(c.Name) + (fromTemplate ? ", template" : ", key form"));
      MemoryTileSource source([&](const std::string& key) { return key == "tqsss" ? c.Body : red; });
      TTileStack stack(source, accept);
      PauseCounter pauses;
      TFillContext context = MemoryFill(source, pauses);
      context.Stack = &stack;
      TFillProgress last;
      context.Observer = [&](const TFillProgress& p) { last = p; };
      std::vector<std::string> reasons;
      context.TileFailure = [&](const TTileId& tile, const TTileFailure& failure) {
        reasons.push_back(TileKey(tile) + ": " + failure.Reason);
      };
      TBitmap picture;
      MakePicture(picture, 315, 473);
      if (!fromTemplate) {
        EXPECT_THROW(PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, context), EJPEG);
        EXPECT_EQ(source.Keys(), (std::vector<std::string>{"tqssr", "tqsss"}));
        EXPECT_TRUE(reasons.empty());
        continue;
      }
      PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, context);
      EXPECT_EQ(reasons, (std::vector<std::string>{
                             "tqsss: the tile server answered 200 with a body that is not a tile image "
                             "(no Content-Type)"}));
      EXPECT_EQ(last.Requested, 6);
      EXPECT_EQ(last.Drawn, 5);
      // It was asked for: the service is spared as after any other answer.
      EXPECT_EQ(pauses.Count(), 6);
      EXPECT_EQ(Differs(picture, without), "");
    }
  }
}

// A layer that decoded a body already hands its picture up, and the painter
// draws that picture without decoding the body again.
TEST(PaintTiles, APictureDecodedBelowIsDrawnWithoutDecodingAgain) {
  class TDecodedSource : public TTileSource {
   public:
    void Prepare(const std::vector<TTileId>&, std::stop_token) override {}
    TTileAnswer Fetch(const TTileRequest&) override {
      TTileAnswer answer;
      answer.Arrived = answer.Complete = true;
      answer.Status = 200;
      answer.Body = "no JPEG: only the picture below can be drawn";
      auto picture = std::make_shared<TBitmap>();
      picture->SetWidth(256);
      picture->SetHeight(256);
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) picture->SetPixel(x, y, 0xFF10E010);
      answer.Picture = std::move(picture);
      return answer;
    }
  } source;
  TTileStack stack(source);
  TFillContext context;
  context.Stack = &stack;
  context.Pause = [](unsigned) {};
  TBitmap picture;
  MakePicture(picture, 315, 473);
  PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, context);
  for (const PlacedTile& t : kWestAfricaTiles) {
    SCOPED_TRACE(t.key);
    EXPECT_EQ(picture.Pixel(t.dst.Left + 2, t.dst.Top + 2), 0xFF10E010u);
  }
}

// Tiles at the edges of the world and of the picture: which are asked for,
// and what lands where. Each key has its own colour, so a tile drawn where it
// should draw nothing shows.
TEST(PaintTiles, TilesAtTheEdges) {
  const std::map<std::string, uint32_t> colourOf = {
      {"t", 0xE01010},     {"tq", 0x10E010},    {"tr", 0x1010E0},    {"ts", 0xE0E010},    {"tt", 0x10E0E0},
      {"tqsss", 0xE010E0}, {"ttrrr", 0x808080}, {"trttt", 0x202020}, {"tsqqq", 0xF0A040},
  };
  struct Painted {
    TRect rect;
    const char* key;
  };
  struct Row {
    const char* name;
    TGeoRect area;
    int width, height;
    TRect range;
    int level;
    std::vector<std::string> keys;
    int drawn;
    std::vector<Painted> picture;  // in painting order, over white
  };
  const Row rows[] = {
      // West edge at -180 degrees projects to column -1, outside the world.
      {"west edge at -180",
       {-180, -10, 0, 10},
       200,
       100,
       {-1, 0, 0, 1},
       19,
       {"tq", "tt"},
       2,
       {{{0, 0, 200, 50}, "tq"}, {{0, 50, 200, 100}, "tt"}}},
      // North of the Mercator square: row -1 above the world tile.
      {"north beyond the square",
       {-180, 0, 180, 89},
       360,
       100,
       {0, -1, 0, 0},
       20,
       {"t"},
       1,
       {{{0, 4, 360, 100}, "t"}}},
      // East edge at 180 degrees: column 2 of level 19 lies past the last one
      // (its key would name the last column's tiles again), so it is not asked for.
      {"east edge at 180",
       {90, -10, 180, 10},
       400,
       300,
       {1, 0, 2, 1},
       19,
       {"tr", "ts"},
       2,
       {{{0, 0, 400, 150}, "tr"}, {{0, 150, 400, 300}, "ts"}}},
      // East edge exactly on column 8's west edge, south edge on row 8's
      // north edge: only tile (7, 7) has pixels in the picture.
      {"corner on a tile boundary",
       {-22.5, 0, 0, 20},
       360,
       200,
       {7, 7, 8, 8},
       16,
       {"tqsss", "ttrrr", "trttt", "tsqqq"},
       1,
       {{{0, 0, 360, 200}, "tqsss"}}},
  };
  std::map<std::string, std::string> bodies;
  for (const auto& [key, colour] : colourOf) bodies[key] = SolidTile(colour);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryTileSource source(bodies);
    PauseCounter pauses;
    TFillProgress last;
    TBitmap picture;
    MakePicture(picture, row.width, row.height);
    PaintTiles(picture, row.range, row.area, row.level,
               MemoryFill(source, pauses, [&](const TFillProgress& p) { last = p; }));
    EXPECT_EQ(source.Keys(), row.keys);
    EXPECT_EQ(last.Total, static_cast<int>(row.keys.size()));
    EXPECT_EQ(last.Drawn, row.drawn);
    EXPECT_EQ(pauses.Count(), static_cast<int>(row.keys.size()));

    std::vector<uint32_t> expected(row.width * row.height, TBitmap::kWhite);
    for (const Painted& p : row.picture)
      for (int y = p.rect.Top; y < p.rect.Bottom; ++y)
        for (int x = p.rect.Left; x < p.rect.Right; ++x) expected[y * row.width + x] = colourOf.at(p.key);
    int wrong = 0;
    for (int y = 0; y < row.height; ++y)
      for (int x = 0; x < row.width; ++x)
        if (!Near(picture.Pixel(x, y), expected[y * row.width + x], 3) && ++wrong <= 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << Hex(picture.Pixel(x, y)) << ", expected "
                        << Hex(expected[y * row.width + x]);
    EXPECT_EQ(wrong, 0);
  }
}

// The source is told the whole list before its first request, and the list is
// exactly what it is then asked for, in the same order.
TEST(PaintTiles, PrepareAnnouncesTheRequestsInOrder) {
  struct Row {
    const char* name;
    TRect range;
    int level;
    std::vector<TTileId> tiles;
  };
  const Row rows[] = {
      {"West Africa",
       kWestAfricaRange,
       16,
       {{16, 7, 6}, {16, 7, 7}, {16, 7, 8}, {16, 8, 6}, {16, 8, 7}, {16, 8, 8}}},
      {"negative indices left out", {-1, -2, 0, 1}, 19, {{19, 0, 0}, {19, 0, 1}}},
      {"one column past the last left out", {1, 0, 2, 0}, 19, {{19, 1, 0}}},
      {"one row past the last left out", {0, 1, 0, 2}, 19, {{19, 0, 1}}},
      {"the whole world and beyond", {-1, -1, 1, 1}, 20, {{20, 0, 0}}},
      {"entirely past the last", {2, 2, 3, 3}, 19, {}},
      {"no columns", {3, 0, 2, 5}, 16, {}},
      {"no rows", {0, 3, 5, 2}, 16, {}},
      {"entirely outside", {-5, -5, -1, -1}, 16, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TilesInPaintOrder(row.range, row.level), row.tiles);

    struct TRecorder : satview::TTileSource {
      std::vector<std::string> events;
      std::vector<TTileId> announced, asked;
      void Prepare(const std::vector<TTileId>& tiles, std::stop_token) override {
        events.push_back("prepare");
        announced = tiles;
      }
      satview::TTileAnswer Fetch(const satview::TTileRequest& request) override {
        events.push_back("fetch");
        asked.push_back(request.Tile);
        return {};
      }
    } recorder;
    satview::TTileStack stack(recorder);
    const std::vector<std::string>& events = recorder.events;
    TFillContext context;
    context.Stack = &stack;
    context.Pause = [](unsigned) {};
    TBitmap picture;
    MakePicture(picture, 64, 64);
    PaintTiles(picture, row.range, {-20, -15, 20, 30}, row.level, context);
    EXPECT_EQ(recorder.announced, row.tiles);
    EXPECT_EQ(recorder.asked, row.tiles);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "prepare");
    EXPECT_EQ(events.size(), row.tiles.size() + 1);
  }
}

// The pause after a tile spares the service; the fill may use the time. In
// each pause the stack is told which tile comes next (none after the last,
// and no pause follows a tile that did not arrive), and work given to the
// fill runs a step at a time: a step that outlasted the pause is not
// followed by another in the same pause.
TEST(PaintTiles, ThePauseTellsTheNextTileAndRunsWorkInIt) {
  struct TExpecting : MemoryTileSource {
    using MemoryTileSource::MemoryTileSource;
    void Expect(const TTileId& next, std::chrono::steady_clock::time_point) override {
      told.push_back(TileKey(next));
      askedBefore.push_back(Keys().size());
    }
    std::vector<std::string> told;
    std::vector<size_t> askedBefore;
  } tiles([](const std::string& key) { return key == "tqsss" ? std::string() : SolidTile(0x204080); });

  // A pause waited on the fill's clock, and steps that outlast it.
  TTileStack paced(tiles, TMediaAccept::JpegOnly, 300);
  ManualClock clock;
  TFillContext context;
  context.Stack = &paced;
  context.PauseClock = clock.Pause();
  std::vector<size_t> steps;  // tiles asked for before each step of work
  context.WhilePausing = [&] {
    steps.push_back(tiles.Keys().size());
    clock.Advance(std::chrono::milliseconds(400));
    return true;
  };
  TBitmap picture;
  MakePicture(picture, 315, 473);
  PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, context);

  ASSERT_EQ(tiles.Keys(), (std::vector<std::string>{"tqssr", "tqsss", "ttrrr", "trttq", "trttt", "tsqqq"}));
  EXPECT_EQ(tiles.told, (std::vector<std::string>{"tqsss", "trttq", "trttt", "tsqqq"}));
  EXPECT_EQ(tiles.askedBefore, (std::vector<size_t>{1, 3, 4, 5}));
  EXPECT_EQ(steps, (std::vector<size_t>{1, 3, 4, 5, 6}));
}

// The pause is counted from the tile's arrival: what the fill does with the
// tile (decoding, stretching, telling which rows are final) is done within
// it. So the tile is in the picture when the pause's work runs, and what
// outlasts the pause leaves no wait behind it; the service still sees at
// least the pause between an answer and the next request.
TEST(PaintTiles, ThePauseCountsFromTheTilesArrival) {
  using Clock = std::chrono::steady_clock;
  ManualClock clock;
  std::vector<Clock::time_point> asked;
  MemoryTileSource tiles([&](const std::string& key) {
    asked.push_back(clock.Now());
    return key == "tqsss" ? std::string() : SolidTile(0x204080);
  });
  TBitmap picture;
  const auto inked = [&] {
    size_t n = 0;
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) n += picture.Pixel(x, y) != TBitmap::kWhite;
    return n;
  };

  // A pause waited on the fill's clock, on which drawing a tile takes no
  // time: it always ends within the pause.
  TTileStack paced(tiles, TMediaAccept::JpegOnly, 300);
  TFillContext context;
  context.Stack = &paced;
  context.PauseClock = clock.Pause();
  std::vector<size_t> seen;  // pixels drawn when each pause's work began
  context.WhilePausing = [&] {
    seen.push_back(inked());
    return false;
  };
  MakePicture(picture, 315, 473);
  PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, context);
  ASSERT_EQ(seen.size(), 5u);  // none after the missing tile
  EXPECT_GT(seen[0], 0u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << "pause " << i;
  EXPECT_EQ(seen.back(), inked());

  // Telling the final rows takes longer than the default pause: no time is
  // left for work.
  context.Stack = &tiles.Stack();
  int steps = 0;
  context.WhilePausing = [&] {
    ++steps;
    clock.Advance(std::chrono::milliseconds(1));
    return true;
  };
  context.RowsFinal = [&](const TBitmap&, int32_t) { clock.Advance(std::chrono::milliseconds(30)); };
  asked.clear();
  MakePicture(picture, 315, 473);
  PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, context);
  EXPECT_EQ(steps, 0);
  ASSERT_EQ(asked.size(), 6u);
  for (size_t i = 0; i + 1 < asked.size(); ++i) {
    if (i == 1) continue;  // the missing tile: no pause follows it
    EXPECT_GE(asked[i + 1] - asked[i], std::chrono::milliseconds(20)) << "after tile " << i;
    // Nothing is waited after the work that outlasted the pause.
    EXPECT_EQ(asked[i + 1] - asked[i], std::chrono::milliseconds(30)) << "after tile " << i;
  }
}

// A caller's range may reach INT32_MAX; at the deepest level the world alone
// is 2^20 tiles across: the painter starts at once, asks for tiles one by one
// in its order without holding them all, and a cancel ends the fill before
// its next tile, keeping what was drawn.
TEST(PaintTiles, AHugeRangeStartsAtOnceAndACancelEndsIt) {
  const TRect huge{0, 0, INT32_MAX, INT32_MAX};
  EXPECT_EQ(TilesInPaintOrder(huge, 0, 3), (std::vector<TTileId>{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}));
  EXPECT_TRUE(TilesInPaintOrder(huge, 0, 0).empty());

  std::stop_source stop;
  int asked = 0;
  MemoryTileSource source([&](const std::string&) {
    if (++asked == 5) stop.request_stop();
    return SolidTile(0x2060A0);
  });
  PauseCounter pauses;
  TFillProgress last;
  TFillContext context = MemoryFill(source, pauses, [&](const TFillProgress& p) { last = p; });
  context.Stop = stop.get_token();
  TBitmap picture;
  MakePicture(picture, 64, 64);
  EXPECT_NO_THROW(PaintTiles(picture, {0, 0, INT32_MAX, 0}, {-20, -15, 20, 30}, 0, context));
  EXPECT_EQ(source.Keys().size(), 5u);
  EXPECT_EQ(last.Requested, 5);
  EXPECT_EQ(last.Total, 1 << 20);
  EXPECT_EQ(pauses.Count(), 5);
}

// A source with its own settings reaches the tile server that they name, even
// when the run's settings name none.
TEST(PaintTiles, DownloadSourceWithItsOwnSettings) {
  const std::string red = SolidTile(0xE01010);
  ScriptedTileSource server([&](const std::string& key) { return key == "tqsss" ? red : std::string(); });
  TSettings settings;
  settings.TileServerHost = server.HostPort();
  satview::InstallRun(TSettings{});

  PauseCounter pauses;
  satview::TTileStack stack(settings);
  TFillContext context;
  context.Stack = &stack;
  context.Pause = pauses.Pause();
  TBitmap picture;
  MakePicture(picture, 315, 473);
  PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, context);

  std::vector<std::string> order;
  for (const PlacedTile& t : kWestAfricaTiles) order.push_back(t.key);
  EXPECT_EQ(server.Keys(), order);
  EXPECT_EQ(pauses.Count(), 1);
  EXPECT_TRUE(Near(picture.Pixel(10, 100), 0xE01010, 3));
  EXPECT_EQ(picture.Pixel(10, 10), TBitmap::kWhite);

  // The run's settings, which name no tile server, are what the default reads.
  TBitmap other;
  MakePicture(other, 315, 473);
  EXPECT_THROW(PaintTiles(other, kWestAfricaRange, kWestAfrica, 16), ESettingsError);
}

// With a URL template in the run's settings the default source takes PNG
// tiles, and tells the fill's observer why each other tile is missing.
TEST(PaintTiles, DefaultSourceWithATemplate) {
  TTestPng red;
  red.Width = 256;
  red.Height = 256;
  for (int i = 0; i < 256 * 256; ++i) red.Samples.insert(red.Samples.end(), {0xE0, 0x10, 0x10});
  const std::string redPng = Answer200(EncodeTestPng(red), "image/png");
  ScriptedPeer server([&](const std::string& request) {
    return ScriptedAnswer{request.starts_with("GET /tiles/tqsss.png ") ? redPng : Answer404()};
  });
  TSettings settings;
  settings.TileUrl = "http://" + server.HostPort() + "/tiles/{q}.png";
  satview::InstallRun(settings);

  std::vector<std::pair<TTileId, std::string>> missing;
  TFillContext context;
  context.Pause = [](unsigned) {};
  context.TileFailure = [&](const TTileId& tile, const satview::TTileFailure& failure) {
    missing.emplace_back(tile, failure.Reason);
  };
  TBitmap picture;
  MakePicture(picture, 315, 473);
  PaintTiles(picture, kWestAfricaRange, kWestAfrica, 16, context);
  satview::InstallRun(TSettings{});

  EXPECT_EQ(picture.Pixel(10, 100), 0xFFE01010u);
  EXPECT_EQ(picture.Pixel(10, 10), TBitmap::kWhite);
  ASSERT_EQ(missing.size(), std::size(kWestAfricaTiles) - 1);
  for (const auto& [tile, reason] : missing) {
    EXPECT_NE(TileKey(tile), "tqsss");
    EXPECT_EQ(reason, "tile server " + server.HostPort() + " answered 404 Not Found");
  }
}

}  // namespace
}  // namespace satview::test
