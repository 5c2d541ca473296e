#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Unit1/ViewFill.h"
#include "platform/Graphics.h"
#include "tests/render/TestTiles.h"

namespace satview::test {
namespace {

const TGeoRect kWestAfrica{-20, -15, 20, 30};
// The six tiles of West Africa at level 16, in the order the fill asks.
const std::vector<std::string> kWestAfricaKeys{"tqssr", "tqsss", "ttrrr", "trttq", "trttt", "tsqqq"};

size_t Inked(TBitmap& picture) {
  size_t n = 0;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) n += picture.Pixel(x, y) != TBitmap::kWhite;
  return n;
}

// A cancel ends the window's fill by returning: wherever it comes (before
// the fill, in a tile's report, in a pause), no further tile is asked for,
// the hooks hear nothing more, what was drawn stays, and the caller is told.
TEST(RunViewFill, ACancelEndsTheFillByReturningAndSaysSo) {
  struct TRow {
    const char* name;
    int cancelAtReport;  // the report (0: before the first request) that cancels; -1: none
    int cancelInPause;   // the pause (1: after the first tile) that cancels; -1: none
    bool cancelFirst;
    TViewFillEnd end;
    size_t asked;
    int reports;
  };
  const TRow rows[] = {
      {"never cancelled", -1, -1, false, TViewFillEnd::Finished, 6, 7},
      {"cancelled before it starts", -1, -1, true, TViewFillEnd::Cancelled, 0, 0},
      {"cancelled in the report before the first request", 0, -1, false, TViewFillEnd::Cancelled, 0, 1},
      {"cancelled in the report of the second tile", 2, -1, false, TViewFillEnd::Cancelled, 2, 3},
      {"cancelled in the report of the last tile", 6, -1, false, TViewFillEnd::Cancelled, 6, 7},
      {"cancelled in the pause after the third tile", -1, 3, false, TViewFillEnd::Cancelled, 3, 4},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryTileSource tiles([](const std::string&) { return SolidTile(0x204080); });
    PauseCounter pauses;
    TFillContext context = MemoryFill(tiles, pauses);
    const TCancelToken cancel;
    if (row.cancelFirst) cancel.Cancel();
    int pausesSeen = 0;
    const TPause counted = context.Pause;
    context.Pause = [&](unsigned ms) {
      counted(ms);
      if (++pausesSeen == row.cancelInPause) cancel.Cancel();
    };
    int reports = 0;
    int failures = 0;
    std::vector<size_t> askedAtReport;
    TViewFillHooks hooks;
    hooks.OnTile = [&](const TFillProgress& progress, const TBitmap&, const std::optional<TRect>&) {
      askedAtReport.push_back(tiles.Keys().size());
      EXPECT_EQ(progress.Requested, static_cast<int>(tiles.Keys().size()));
      if (reports++ == row.cancelAtReport) cancel.Cancel();
    };
    hooks.OnFailure = [&](const TTileId&, const TTileFailure&) { ++failures; };

    TBitmap picture;
    picture.SetWidth(315);
    picture.SetHeight(473);
    EXPECT_EQ(RunViewFill(picture, kWestAfrica, context, hooks, cancel), row.end);
    const std::vector<std::string> expected(kWestAfricaKeys.begin(), kWestAfricaKeys.begin() + row.asked);
    EXPECT_EQ(tiles.Keys(), expected);
    EXPECT_EQ(reports, row.reports);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(Inked(picture) > 0, row.asked > 0);
  }
}

}  // namespace
}  // namespace satview::test
