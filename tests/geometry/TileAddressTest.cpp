/*
 * Checks the text keys that name tiles in a quadtree, in both directions, and the URL built around
 * a key. One table of tiles and keys serves two tests: TileKey must produce each key, and
 * ParseTileKey must read each back to the right depth. Indices outside the pyramid still give a
 * key, whereas a depth outside 0 to 20 throws and a malformed key parses to nothing.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "tiles/TileAddress.h"

using namespace satview;

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// After the leading t comes one letter per depth, from the highest bit of x and y down: q is
// north-west, r north-east, s south-east, t south-west. For (7, 6) at depth 4, x is 0111 and y is
// 0110, which gives q, s, s, r.
const struct KeyRow {
  const char* name;
  int32_t depth, x, y;
  const char* key;
} kKeys[] = {
    {"whole world", 0, 0, 0, "t"},
    {"depth 1 north-west", 1, 0, 0, "tq"},
    {"depth 1 north-east", 1, 1, 0, "tr"},
    {"depth 1 south-east", 1, 1, 1, "ts"},
    {"depth 1 south-west", 1, 0, 1, "tt"},
    {"depth 4 (7, 6)", 4, 7, 6, "tqssr"},
    {"depth 4 (8, 8)", 4, 8, 8, "tsqqq"},
    {"depth 19 Paris", 19, 265484, 180365, "trtqttqqrrqrtqqqssqt"},
    {"depth 20 first tile", 20, 0, 0, "tqqqqqqqqqqqqqqqqqqqq"},
    {"depth 20 last tile", 20, 1048575, 1048575, "tssssssssssssssssssss"},
    {"depth 20 last column, first row", 20, 1048575, 0, "trrrrrrrrrrrrrrrrrrrr"},
    // Past the last tile the walk keeps taking the eastern or southern half.
    {"depth 0 ignores the indices", 0, 5, 7, "t"},
    {"depth 2 last column", 2, 3, 0, "trr"},
    {"depth 2 one column past", 2, 4, 0, "trr"},
    {"depth 2 far past both", 2, 5, 9, "tss"},
    {"depth 20 one row past", 20, 0, 1048576, "ttttttttttttttttttttt"},
    {"depth 20 INT32_MAX", 20, kMax, kMax, "tssssssssssssssssssss"},
    // Counted from 1 and compared unsigned: -1 becomes 0 (always west or
    // north), -2 becomes 2^32 - 1 (always east or south).
    {"depth 2 index -1", 2, -1, -1, "tqq"},
    {"depth 2 index -2", 2, -2, -2, "tss"},
    {"depth 2 row -2", 2, 0, -2, "ttt"},
};

TEST(TileAddress, TileKey) {
  for (const KeyRow& r : kKeys) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(TileKey(r.depth, r.x, r.y), r.key);
  }
}

TEST(TileAddress, DepthOutsideZeroToTwentyIsAnError) {
  for (int32_t depth : {-1, 21, 32, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    EXPECT_THROW(TileKey(depth, 0, 0), Exception);
  }
}

TEST(TileAddress, ParseTileKeyInvertsTileKey) {
  for (int32_t depth = 0; depth <= 20; ++depth) {
    const int32_t last = (int32_t{1} << depth) - 1;
    // The four corners and one inner tile. At depth 4 last is 15, so the inner one is (5, 6); at
    // depth 0 all five are the same tile.
    const struct {
      int32_t x, y;
    } tiles[] = {{0, 0}, {last, 0}, {0, last}, {last, last}, {last / 3, last / 5 * 2}};
    for (const auto& t : tiles) {
      SCOPED_TRACE("depth " + std::to_string(depth) + " tile " + std::to_string(t.x) + "," +
                   std::to_string(t.y));
      const std::optional<TTileId> tile = ParseTileKey(TileKey(depth, t.x, t.y));
      ASSERT_TRUE(tile.has_value());
      EXPECT_EQ(*tile, TTileId::AtDepth(depth, t.x, t.y));
      EXPECT_TRUE(tile->Valid());
    }
  }
  // Only the depth is compared, because indices past the end do not come back: (5, 9) at depth 2
  // has the key "tss", which is tile (3, 3).
  for (const KeyRow& r : kKeys) {
    SCOPED_TRACE(r.name);
    const std::optional<TTileId> tile = ParseTileKey(r.key);
    ASSERT_TRUE(tile.has_value());
    EXPECT_EQ(tile->Depth(), r.depth);
  }
}

TEST(TileAddress, ParseTileKeyRejectsMalformedKeys) {
  // The NUL row gives its length of 4, since a plain literal would end at the NUL and leave the
  // valid key "tq".
  const struct {
    const char* name;
    std::string_view key;
  } rows[] = {
      {"empty", ""},
      {"no leading t", "qrst"},
      {"upper-case T", "Tq"},
      {"upper-case letter", "tQ"},
      {"other letter", "tqa"},
      {"trailing space", "tq "},
      {"embedded NUL", std::string_view("tq\0r", 4)},
      {"depth 21", "tqqqqqqqqqqqqqqqqqqqqq"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(ParseTileKey(r.key).has_value());
  }
}

TEST(TileAddress, TileKeyUrl) {
  const struct {
    int32_t depth, x, y;
    const char* url;
  } rows[] = {
      {0, 0, 0, "http://127.0.0.1:8081/kh?n=404&v=9&t=t"},
      {4, 7, 6, "http://127.0.0.1:8081/kh?n=404&v=9&t=tqssr"},
      {19, 265484, 180365, "http://127.0.0.1:8081/kh?n=404&v=9&t=trtqttqqrrqrtqqqssqt"},
      {2, 5, 9, "http://127.0.0.1:8081/kh?n=404&v=9&t=tss"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(TileKeyUrl("127.0.0.1:8081", r.depth, r.x, r.y), r.url);
  }
}

}  // namespace
