/*
 * Fills bitmaps of several shapes with a position-dependent pattern and compares each ToQImage
 * result pixel by pixel, then checks that a bitmap with no pixels converts to a null image.
 */
#include "Unit1/BitmapImage.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/Graphics.h"

using namespace satview;

namespace {

// Large coordinates spill one channel's bits into the next, but the OR keeps the top byte at 0xFF,
// so every pixel stays opaque.
uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>(x * 37 + y * 11) << 16 | static_cast<uint32_t>(x ^ y) << 8 |
         static_cast<uint32_t>(y * 5 + 3);
}

// Every pixel arrives unchanged, whatever the shape; the copy does not follow
// later changes of the bitmap.
TEST(BitmapImage, CopiesEveryPixel) {
  const struct {
    int width;
    int height;
  } rows[] = {{1, 1}, {3, 2}, {1, 7}, {7, 1}, {257, 3}, {521, 473}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    TBitmap bitmap;
    bitmap.SetWidth(row.width);
    bitmap.SetHeight(row.height);
    for (int y = 0; y < row.height; ++y)
      for (int x = 0; x < row.width; ++x) bitmap.SetPixel(x, y, Pattern(x, y));
    const QImage image = ToQImage(bitmap);
    ASSERT_EQ(image.format(), QImage::Format_RGB32);
    ASSERT_EQ(image.width(), row.width);
    ASSERT_EQ(image.height(), row.height);
    int wrong = 0;
    for (int y = 0; y < row.height; ++y)
      for (int x = 0; x < row.width; ++x) wrong += image.pixel(x, y) != bitmap.Pixel(x, y);
    EXPECT_EQ(wrong, 0);
    // Pattern(0, 0) is 0xFF000003, so this write changes the pixel, and an image that shared the
    // bitmap's memory would no longer match below.
    bitmap.SetPixel(0, 0, 0xFF000000u);
    bitmap.SetWidth(0);
    EXPECT_EQ(image.pixel(0, 0), Pattern(0, 0));
  }
}

// One zero side is enough, even when the other is 5.
TEST(BitmapImage, EmptyPictureGivesANullImage) {
  const struct {
    int width;
    int height;
  } rows[] = {{0, 0}, {0, 5}, {5, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    TBitmap bitmap;
    bitmap.SetWidth(row.width);
    bitmap.SetHeight(row.height);
    EXPECT_TRUE(ToQImage(bitmap).isNull());
  }
}

}  // namespace
