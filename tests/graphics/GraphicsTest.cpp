/*
 * Checks resizing, copying and scaling of bitmaps on pictures small enough to write out in the
 * tables. Fill turns rows of letters into pixels, the operation under test runs on the TBitmap or
 * through its Canvas(), and Rows turns the pixels back into letters for comparison. Bitmaps are
 * built anew for each case, so rows can be added or reordered freely.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/Graphics.h"

using namespace satview;

namespace {

// Pictures are written as rows of letters; each letter stands for one opaque
// colour, so that expected results can be read at a glance.
uint32_t Colour(char c) {
  // Repeats the character's byte in all three colour channels: 'a' is 0x61 and gives 0xFF616161.
  // The cast to unsigned char keeps a negative char from spilling into the other bits.
  return 0xFF000000u | (static_cast<uint32_t>(static_cast<unsigned char>(c)) * 0x010101u);
}

// The first row sets the width, so the other rows must be at least as long or the loop reads past
// their end. Do not use '#' in a picture: it becomes a dark grey here, yet Rows prints it just
// like white.
void Fill(TBitmap& b, const std::vector<std::string>& rows) {
  b.SetWidth(rows.empty() ? 0 : static_cast<int>(rows[0].size()));
  b.SetHeight(static_cast<int>(rows.size()));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, Colour(rows[y][x]));
}

// White is tested first, because its low byte is not a readable letter. Otherwise the low byte is
// the letter, as Colour put it there.
std::vector<std::string> Rows(const TBitmap& b) {
  std::vector<std::string> rows;
  for (int y = 0; y < b.Height(); ++y) {
    std::string row;
    for (int x = 0; x < b.Width(); ++x) {
      const uint32_t p = b.Pixel(x, y);
      row += p == TBitmap::kWhite ? '#' : static_cast<char>(p & 0xFF);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(TBitmap, StartsEmpty) {
  TBitmap b;
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_TRUE(b.Empty());
}

// '#' is white. The old picture is always "abc" / "def" / "ghi" (3 x 3).
TEST(TBitmap, ResizeKeepsTopLeftAndWhitensGrowth) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"same size changes nothing", 3, 3, {"abc", "def", "ghi"}},
      {"grow both", 4, 4, {"abc#", "def#", "ghi#", "####"}},
      {"shrink both", 2, 1, {"ab"}},
      {"grow width, shrink height", 5, 2, {"abc##", "def##"}},
      {"shrink width, grow height", 1, 5, {"a", "d", "g", "#", "#"}},
      {"zero width", 0, 3, {"", "", ""}},
      {"zero height", 3, 0, {}},
      {"negative sides count as zero", -7, INT_MIN, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b;
    Fill(b, {"abc", "def", "ghi"});
    // The sides are set one after the other, so growing both whitens the new columns first and
    // then whole new rows at the new width.
    b.SetWidth(c.width);
    b.SetHeight(c.height);
    EXPECT_EQ(b.Width(), std::max(c.width, 0));
    EXPECT_EQ(b.Height(), std::max(c.height, 0));
    EXPECT_EQ(b.Empty(), c.width <= 0 || c.height <= 0);
    // With a side at zero there are no pixels to compare, and the sizes and Empty() above are what
    // counts.
    if (!b.Empty()) {
      EXPECT_EQ(Rows(b), c.expected);
    }
  }
}

TEST(TBitmap, PixelsLostWhileASideIsZeroComeBackWhite) {
  struct Case {
    const char* name;
    bool zeroWidth;
  };
  const Case cases[] = {{"width", true}, {"height", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b;
    Fill(b, {"ab", "cd"});
    if (c.zeroWidth) {
      // Going through zero drops the pixels although the other side is still 2, so growing back
      // must not bring the old ones to light.
      b.SetWidth(0);
      b.SetWidth(2);
    } else {
      b.SetHeight(0);
      b.SetHeight(2);
    }
    EXPECT_EQ(Rows(b), (std::vector<std::string>{"##", "##"}));
  }
}

TEST(TCanvas, DrawCopiesPixelsClippedToThePicture) {
  struct Case {
    const char* name;
    int x, y;
    std::vector<std::string> expected;
  };
  // A negative position skips source pixels: at (-1, -1) the corner takes source pixel (1, 1), the
  // "d". The extreme coordinates are there for the clipping, where x + width in plain int would
  // overflow at INT_MAX.
  const Case cases[] = {
      {"inside", 1, 1, {"....", ".ab.", ".cd."}},
      {"top-left corner", 0, 0, {"ab..", "cd..", "...."}},
      {"cut at right and bottom", 3, 2, {"....", "....", "...a"}},
      {"cut at left and top", -1, -1, {"d...", "....", "...."}},
      {"beyond the right edge", 4, 0, {"....", "....", "...."}},
      {"beyond the left edge", -2, 0, {"....", "....", "...."}},
      {"largest coordinates", INT_MAX, INT_MAX, {"....", "....", "...."}},
      {"smallest coordinates", INT_MIN, INT_MIN, {"....", "....", "...."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap dest, src;
    Fill(dest, {"....", "....", "...."});
    Fill(src, {"ab", "cd"});
    dest.Canvas().Draw(c.x, c.y, src);
    EXPECT_EQ(Rows(dest), c.expected);
  }
}

TEST(TCanvas, DrawOfAnEmptyPictureChangesNothing) {
  TBitmap dest, src;
  Fill(dest, {"..", ".."});
  src.SetWidth(5);  // height stays 0: no pixels
  dest.Canvas().Draw(0, 0, src);
  EXPECT_EQ(Rows(dest), (std::vector<std::string>{"..", ".."}));
}

TEST(TCanvas, DrawOfAPictureOntoItselfReadsTheOldPixels) {
  struct Case {
    const char* name;
    int x, y;
    std::vector<std::string> expected;
  };
  // Two directions, because a simple copy loop spoils only one of them. Running forwards with a
  // shift of (1, 1), it would write "a" over the centre and then copy that to the last corner
  // instead of the old "e"; running backwards, it would spoil the other case.
  const Case cases[] = {
      {"down and right", 1, 1, {"abc", "dab", "gde"}},
      {"up and left", -1, -1, {"efc", "hif", "ghi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b;
    Fill(b, {"abc", "def", "ghi"});
    b.Canvas().Draw(c.x, c.y, b);
    EXPECT_EQ(Rows(b), c.expected);
  }
}

// Each destination pixel takes the source pixel under its centre; rows and
// columns are dropped or repeated, never blended.
TEST(TCanvas, StretchDrawIsNearestNeighbourWithExclusiveEdges) {
  struct Case {
    const char* name;
    std::vector<std::string> source;
    std::vector<std::string> picture;
    // Left, top, right, bottom, with right and bottom outside the area: {1, 1, 4, 3} covers 3 x 2
    // pixels. An inverted or empty rectangle draws nothing and does not mirror.
    TRect dest;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> small = {"abc", "def"};
  const std::vector<std::string> wide = {"abcde", "fghij", "klmno"};
  // The source column is (i + 0.5) * source width / target width, rounded down. From 3 to 5
  // columns that gives 0.3, 0.9, 1.5, 2.1, 2.7, hence "aabcc". Here i counts from the rectangle's
  // own edge, even when that lies outside the picture. In the int32 row the width is 2^32 - 1, so
  // the arithmetic needs more than 32 bits.
  const Case cases[] = {
      {"same size", small, {"....", "....", "...."}, {1, 1, 4, 3}, {"....", ".abc", ".def"}},
      {"double",
       small,
       {"......", "......", "......", "......"},
       {0, 0, 6, 4},
       {"aabbcc", "aabbcc", "ddeeff", "ddeeff"}},
      {"3 to 5 columns, 2 to 3 rows",
       small,
       {".....", ".....", "....."},
       {0, 0, 5, 3},
       {"aabcc", "ddeff", "ddeff"}},
      {"5 to 3 columns, 3 to 2 rows", wide, {"...", "..."}, {0, 0, 3, 2}, {"ace", "kmo"}},
      {"5 to 2 columns, 3 to 1 row", wide, {"...", "..."}, {1, 1, 3, 2}, {"...", ".gi"}},
      {"5 to 1 column, 3 rows kept", wide, {"..", "..", ".."}, {1, 0, 2, 3}, {".c", ".h", ".m"}},
      {"clipping keeps the sampling", small, {"...", "..."}, {-2, -1, 4, 3}, {"bbc", "eef"}},
      {"cut at right and bottom", small, {"...", "..."}, {1, 1, 7, 5}, {"...", ".aa"}},
      {"whole int32 range", {"ab", "cd"}, {"..", ".."}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {"dd", "dd"}},
      {"inverted width", small, {"...", "..."}, {3, 0, 0, 2}, {"...", "..."}},
      {"inverted height", small, {"...", "..."}, {0, 2, 3, 0}, {"...", "..."}},
      {"zero width", small, {"...", "..."}, {1, 0, 1, 2}, {"...", "..."}},
      {"zero height", small, {"...", "..."}, {0, 1, 3, 1}, {"...", "..."}},
      {"entirely outside", small, {"...", "..."}, {3, 0, 6, 2}, {"...", "..."}},
      {"empty source", {}, {"...", "..."}, {0, 0, 3, 2}, {"...", "..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap picture, source;
    Fill(picture, c.picture);
    Fill(source, c.source);
    picture.Canvas().StretchDraw(c.dest, source);
    EXPECT_EQ(Rows(picture), c.expected);
  }
}

TEST(TCanvas, StretchDrawOfAPictureIntoItselfReadsTheOldPixels) {
  TBitmap b;
  Fill(b, {"abc"});
  // Same scale, shifted by one column and cut at the right. Reading pixels already written would
  // give "aaa".
  b.Canvas().StretchDraw({1, 0, 4, 1}, b);
  EXPECT_EQ(Rows(b), (std::vector<std::string>{"aab"}));
}

}  // namespace
