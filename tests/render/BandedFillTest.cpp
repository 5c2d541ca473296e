#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "UnitGMaps/Presets.h"
#include "base/Errors.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "render/BandedFill.h"
#include "render/TilePainter.h"
#include "tests/render/TestTiles.h"
#include "tiles/PictureMapping.h"
#include "tiles/TileAddress.h"

using namespace satview;

namespace satview::test {
namespace {

// A tile whose every pixel tells its key and its place in the tile, so that
// a pixel taken from the wrong tile, or the wrong part of a tile, shows.
std::string PatternTile(const std::string& key) {
  uint32_t seed = 2166136261u;
  for (const char c : key) seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
  return EncodeTile([seed](int i, int j) {
    return ((seed & 0xF0u) << 16) | (static_cast<uint32_t>(i) << 8) | static_cast<uint32_t>(j);
  });
}

// Tiles made once per key for the whole test program.
std::string CachedPatternTile(const std::string& key) {
  static std::map<std::string, std::string> tiles;
  auto found = tiles.find(key);
  if (found == tiles.end()) found = tiles.emplace(key, PatternTile(key)).first;
  return found->second;
}

// Every tile, or some missing (their part stays white).
std::string EveryTile(const std::string& key) { return CachedPatternTile(key); }
std::string SomeMissing(const std::string& key) {
  return key.back() == 'r' || key.back() == '1' ? std::string() : CachedPatternTile(key);
}

struct TOnePiece {
  TPictureSize Size;
  std::vector<uint32_t> Pixels;
  std::vector<std::string> Keys;
  TFillProgress Last;
  int Pauses = 0;
};

TOnePiece FillOnePiece(const TGeoRect& area, int width, int height, const MemoryTileSource::Body& body) {
  MemoryTileSource tiles(body);
  PauseCounter pauses;
  TOnePiece result;
  TBitmap picture;
  picture.SetWidth(width);
  picture.SetHeight(height);
  ShowGeoRect(picture, area, MemoryFill(tiles, pauses, [&](const TFillProgress& p) { result.Last = p; }));
  result.Size = {picture.Width(), picture.Height()};
  for (int y = 0; y < picture.Height(); ++y)
    result.Pixels.insert(result.Pixels.end(), picture.ScanLine(y), picture.ScanLine(y) + picture.Width());
  result.Keys = tiles.Keys();
  result.Pauses = pauses.Count();
  return result;
}

std::string Describe(const TGeoRect& a) {
  char text[160];
  std::snprintf(text, sizeof text, "(%.17g, %.17g, %.17g, %.17g)", a.West, a.South, a.East, a.North);
  return text;
}

std::vector<std::string> Keys(const std::vector<TTileId>& tiles) {
  std::vector<std::string> keys;
  for (const TTileId& t : tiles) keys.push_back(TileKey(t));
  return keys;
}

// Bands of any height put together give the one-piece picture pixel for
// pixel, with each tile requested exactly once, as many pauses and the same
// final count; the order of the requests is the one announced to Prepare.
TEST(PaintTilesInBands, BandsPutTogetherAreTheOnePiecePicture) {
  struct TRow {
    const char* Name;
    TGeoRect Area;
    int Width, Height;
    MemoryTileSource::Body Body;
    std::vector<int> BandRows;
  };
  const TRow rows[] = {
      // Bands ending on the rows where tiles overlap by one pixel (84, 85,
      // 315, 316) and bands much thinner than a tile.
      {"west africa", kPresets[0].Area, 521, 473, EveryTile, {1, 2, 7, 84, 85, 315, 316, 472, 473, 100000}},
      {"eiffel tower", kPresets[1].Area, 521, 473, EveryTile, {1, 3, 64, 97, 388, 389}},
      {"eiffel tower, tiles missing", kPresets[1].Area, 521, 473, SomeMissing, {1, 50, 389}},
      // Level 0, tiles drawn larger than they are.
      {"maxi zoom", kPresets[2].Area, 521, 473, EveryTile, {1, 5, 200, 473}},
      // A picture with an odd shape and an edge on a tile edge: the tile east
      // of the picture has no extent and is still requested once.
      {"west half of the world",
       {-180, -85.0511287798066, 0, 85.0511287798066},
       173,
       611,
       EveryTile,
       {1, 9, 173}},
      // Rows north of the Mercator square are left out of the request.
      {"beyond the north", {-10, 60, 30, 89.5}, 300, 700, EveryTile, {1, 33, 700}},
      {"one pixel high", {-20, 0, 20, 1}, 400, 400, EveryTile, {1, 2}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Name) + " " + Describe(row.Area));
    const TOnePiece expected = FillOnePiece(row.Area, row.Width, row.Height, row.Body);
    const TFillPlan plan = PlanFill(row.Width, row.Height, row.Area);
    ASSERT_EQ(plan.Size, expected.Size);
    ASSERT_EQ(plan.Level, expected.Last.Level);
    const int width = plan.Size.Width;
    const int height = plan.Size.Height;
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    std::vector<std::string> expectedSorted = expected.Keys;
    std::sort(expectedSorted.begin(), expectedSorted.end());

    for (const int bandRows : row.BandRows) {
      SCOPED_TRACE("band rows " + std::to_string(bandRows));
      MemoryTileSource tiles(row.Body);
      PauseCounter pauses;
      TFillProgress last;
      TFillContext context = MemoryFill(tiles, pauses, [&](const TFillProgress& p) {
        EXPECT_EQ(p.Requested, static_cast<int>(tiles.Keys().size()));
        last = p;
      });
      std::vector<uint32_t> pixels;
      int nextTop = 0;
      PaintTilesInBands(width, height, plan.Range, row.Area, plan.Level, bandRows, context,
                        [&](const TBitmap& band, int32_t top) {
                          EXPECT_EQ(top, nextTop);
                          EXPECT_EQ(band.Width(), width);
                          EXPECT_EQ(band.Height(), std::min(bandRows, height - top));
                          for (int y = 0; y < band.Height(); ++y)
                            pixels.insert(pixels.end(), band.ScanLine(y), band.ScanLine(y) + band.Width());
                          nextTop = top + band.Height();
                        });
      EXPECT_EQ(nextTop, height);
      ASSERT_EQ(pixels.size(), expected.Pixels.size());
      size_t differing = 0;
      size_t first = pixels.size();
      for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] != expected.Pixels[i]) {
          if (differing++ == 0) first = i;
        }
      }
      EXPECT_EQ(differing, 0u) << "first at x " << first % width << ", y " << first / width;

      const std::vector<TTileId> prepared = tiles.Prepared();
      EXPECT_EQ(tiles.KeysBeforePrepare(), 0u);
      EXPECT_EQ(Keys(prepared), tiles.Keys());
      EXPECT_EQ(prepared, TilesInBandOrder(plan.Range, row.Area, plan.Level, width, height, bandRows));
      std::vector<std::string> sorted = tiles.Keys();
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, expectedSorted);
      if (bandRows >= height) {
        EXPECT_EQ(tiles.Keys(), expected.Keys);
      }
      EXPECT_EQ(pauses.Count(), expected.Pauses);
      EXPECT_EQ(last.Requested, expected.Last.Requested);
      EXPECT_EQ(last.Drawn, expected.Last.Drawn);
      EXPECT_EQ(last.Total, expected.Last.Total);
      EXPECT_EQ(last.Level, expected.Last.Level);
    }
  }
}

// A fill into one picture tells, tile after tile, how many rows from the top
// no later tile draws on: at every telling those rows already hold what they
// hold at the end, the count never goes back, and it reaches the whole
// picture with the last tile. In the last column it comes before the end.
TEST(PaintTilesInBands, RowsToldFinalAreFinal) {
  struct TRow {
    const char* Name;
    TGeoRect Area;
    int Width, Height;
    MemoryTileSource::Body Body;
    std::vector<int32_t> Told;  // when given: each telling, in order
  };
  const TRow rows[] = {
      // 315 x 473 at level 16, two columns of three tiles whose tops are on
      // rows 0, 84 and 315 (where they overlap the tile above by one row).
      {"west africa", kPresets[0].Area, 521, 473, EveryTile, {0, 0, 0, 83, 314, 473}},
      {"eiffel tower", kPresets[1].Area, 521, 473, EveryTile, {}},
      {"eiffel tower, tiles missing", kPresets[1].Area, 521, 473, SomeMissing, {}},
      {"maxi zoom", kPresets[2].Area, 521, 473, EveryTile, {}},
      {"beyond the north", {-10, 60, 30, 89.5}, 300, 700, EveryTile, {}},
      {"one pixel high", {-20, 0, 20, 1}, 400, 400, EveryTile, {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TFillPlan plan = PlanFill(row.Width, row.Height, row.Area);
    const int width = plan.Size.Width;
    const int height = plan.Size.Height;
    MemoryTileSource tiles(row.Body);
    PauseCounter pauses;
    TFillContext context = MemoryFill(tiles, pauses);
    std::vector<int32_t> told;
    std::vector<std::vector<uint32_t>> seen;  // the rows told final, as they were then
    context.RowsFinal = [&](const TBitmap& picture, int32_t rows) {
      told.push_back(rows);
      std::vector<uint32_t> pixels;
      for (int y = 0; y < rows; ++y)
        pixels.insert(pixels.end(), picture.ScanLine(y), picture.ScanLine(y) + width);
      seen.push_back(std::move(pixels));
    };
    std::vector<uint32_t> end;
    PaintTilesInBands(width, height, plan.Range, row.Area, plan.Level, height, context,
                      [&](const TBitmap& band, int32_t) {
                        for (int y = 0; y < band.Height(); ++y)
                          end.insert(end.end(), band.ScanLine(y), band.ScanLine(y) + width);
                      });
    ASSERT_EQ(told.size(), tiles.Keys().size());
    if (!row.Told.empty()) {
      EXPECT_EQ(told, row.Told);
    }
    EXPECT_EQ(told.back(), height);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE("telling " + std::to_string(i) + ", rows " + std::to_string(told[i]));
      ASSERT_LE(seen[i].size(), end.size());
      EXPECT_TRUE(std::equal(seen[i].begin(), seen[i].end(), end.begin()));
    }
  }
}

// Thin bands ask band by band: a tile is requested in the first band it
// reaches, so the tiles of the top row come before those below them.
TEST(TilesInBandOrder, RowsOfTilesComeBandByBand) {
  const TGeoRect area = kPresets[0].Area;  // 315 x 473 at level 16: rows from 0, 84 and 315
  const TRect range{7, 6, 8, 8};
  struct TRow {
    int BandRows;
    std::vector<std::string> Keys;
  };
  const TRow rows[] = {
      {473, {"tqssr", "tqsss", "ttrrr", "trttq", "trttt", "tsqqq"}},
      {84, {"tqssr", "trttq", "tqsss", "trttt", "ttrrr", "tsqqq"}},
      {85, {"tqssr", "tqsss", "trttq", "trttt", "ttrrr", "tsqqq"}},
      {315, {"tqssr", "tqsss", "trttq", "trttt", "ttrrr", "tsqqq"}},
      {316, {"tqssr", "tqsss", "ttrrr", "trttq", "trttt", "tsqqq"}},
      {1, {"tqssr", "trttq", "tqsss", "trttt", "ttrrr", "tsqqq"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.BandRows);
    EXPECT_EQ(Keys(TilesInBandOrder(range, area, 16, 315, 473, row.BandRows)), row.Keys);
  }
}

// An error from the source ends the fill at once: bands before it were
// handed on, nothing after.
TEST(PaintTilesInBands, AnErrorEndsTheFill) {
  const TGeoRect area = kPresets[0].Area;
  MemoryTileSource tiles([](const std::string& key) {
    return key == "tqsss" ? std::string("<html>no tile</html>") : CachedPatternTile(key);
  });
  PauseCounter pauses;
  std::vector<int> tops;
  EXPECT_THROW(PaintTilesInBands(315, 473, {7, 6, 8, 8}, area, 16, 84, MemoryFill(tiles, pauses),
                                 [&](const TBitmap&, int32_t top) { tops.push_back(top); }),
               Exception);
  EXPECT_EQ(tops, std::vector<int>{0});
  EXPECT_EQ(tiles.Keys(), (std::vector<std::string>{"tqssr", "trttq", "tqsss"}));
}

TEST(DefaultBandRows, AboutSixteenMegapixelsAtLeastOneRowAtMostThePicture) {
  struct TRow {
    int Width, Height, Rows;
  };
  const TRow rows[] = {
      {521, 473, 473},  {20000, 20000, 838}, {100000, 100000, 167}, {1, 100000, 100000}, {16777216, 5, 1},
      {16777217, 5, 1}, {4096, 4096, 4096},  {4096, 5000, 4096},    {0, 10, 10},         {10, 0, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Width) + "x" + std::to_string(row.Height));
    EXPECT_EQ(DefaultBandRows(row.Width, row.Height), row.Rows);
  }
}

TEST(PlanFill, FollowsTheAreaFill) {
  struct TRow {
    TGeoRect Area;
    TPictureSize Size;
    int32_t Level;
    TRect Range;
  };
  const TRow rows[] = {
      {kPresets[0].Area, {315, 473}, 16, {7, 6, 8, 8}},
      {kPresets[1].Area, {521, 389}, 1, {265483, 180364, 265487, 180367}},
      {kPresets[2].Area, {443, 473}, 0, {530970, 360732, 530971, 360734}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Describe(row.Area));
    const TFillPlan plan = PlanFill(521, 473, row.Area);
    EXPECT_EQ(plan.Size, row.Size);
    EXPECT_EQ(plan.Level, row.Level);
    EXPECT_EQ(plan.Range.Left, row.Range.Left);
    EXPECT_EQ(plan.Range.Top, row.Range.Top);
    EXPECT_EQ(plan.Range.Right, row.Range.Right);
    EXPECT_EQ(plan.Range.Bottom, row.Range.Bottom);
    const TPictureMapping m = PictureMapping(row.Area, row.Size.Width, row.Size.Height);
    EXPECT_EQ(plan.Mapping.A, m.A);
    EXPECT_EQ(plan.Mapping.B, m.B);
    EXPECT_EQ(plan.Mapping.C, m.C);
    EXPECT_EQ(plan.Mapping.E, m.E);
  }
}

}  // namespace
}  // namespace satview::test

namespace satview::test {
namespace {

// A memory source whose missing tiles say why, as the stack's layers do.
class ReasonedSource : public TTileSource {
 public:
  explicit ReasonedSource(MemoryTileSource::Body body) : tiles_(std::move(body)) {}
  void Prepare(const std::vector<TTileId>&, std::stop_token) override {}
  TTileAnswer Fetch(const TTileRequest& request) override {
    TTileAnswer answer = tiles_.Fetch(request);
    if (!answer.Arrived)
      answer.Failure = TTileFailure{"no tile " + TileKey(request.Tile), 404, TFailureParty::Server};
    return answer;
  }

 private:
  MemoryTileSource tiles_;
};

// Every tile of a fill is told once, in the order it is asked for, whatever
// the bands: drawn where the painter puts it, or missing with its reason.
TEST(TileEvents, EveryTileIsToldOnceWithWhereItWentOrWhyNot) {
  const TGeoRect area = kPresets[1].Area;
  const TFillPlan plan = PlanFill(521, 473, area);
  const int width = plan.Size.Width;
  const int height = plan.Size.Height;
  const TPictureMapping mapping = PictureMapping(area, width, height);
  for (const int bandRows : {1, 97, height}) {
    SCOPED_TRACE("band rows " + std::to_string(bandRows));
    ReasonedSource source(SomeMissing);
    TTileStack stack(source);
    PauseCounter pauses;
    TFillContext context;
    context.Stack = &stack;
    context.Pause = pauses.Pause();
    std::vector<TTileEvent> events;
    context.TileDone = [&](const TTileEvent& event) { events.push_back(event); };
    PaintTilesInBands(width, height, plan.Range, area, plan.Level, bandRows, context,
                      [](const TBitmap&, int32_t) {});

    const std::vector<TTileId> order =
        TilesInBandOrder(plan.Range, area, plan.Level, width, height, bandRows);
    ASSERT_EQ(events.size(), order.size());
    int drawn = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      const TTileEvent& event = events[i];
      const std::string key = TileKey(order[i]);
      SCOPED_TRACE(key);
      EXPECT_EQ(TileKey(event.Tile), key);
      const bool exists = !SomeMissing(key).empty();
      EXPECT_EQ(event.Drawn, exists);
      if (exists) {
        ++drawn;
        EXPECT_EQ(event.Origin, TTileOrigin::Service);
        EXPECT_FALSE(event.Failure.has_value());
        const TTilePlacement place = TilePlacement(
            mapping, TileToGeoRect(event.Tile.X, event.Tile.Y, event.Tile.Level), width, height);
        EXPECT_EQ(event.Where, place.Drawable ? place.Dst : TRect{});
      } else {
        EXPECT_EQ(event.Origin, TTileOrigin::None);
        ASSERT_TRUE(event.Failure.has_value());
        EXPECT_EQ(event.Failure->Reason, "no tile " + key);
        EXPECT_EQ(event.Where, TRect{});
      }
    }
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, static_cast<int>(order.size()));
  }
}

}  // namespace
}  // namespace satview::test
