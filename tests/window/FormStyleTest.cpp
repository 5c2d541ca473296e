/*
 * Checks the integer scaling used for form layouts and its effect on a real widget tree. MulDiv is
 * tested alone first, and the form sizes then expected follow the same rounding.
 */
#include <gtest/gtest.h>

#include <climits>

#include <QWidget>

#include "Unit1/FormStyle.h"

using namespace satview;

namespace {

TEST(MulDiv, RoundsHalvesAwayFromZeroAndFailsWithMinusOne) {
  struct Case {
    int number, numerator, denominator, expected;
  };
  // 16 * 16 / 13 is 19.69 and gives 20; 5 * 1 / 2 is 2.5 and gives 3. INT_MAX * INT_MAX needs a
  // product wider than int, though the quotient fits. Both a zero denominator and a result beyond
  // int give -1.
  const Case cases[] = {
      {521, 16, 13, 641},
      {473, 16, 13, 582},
      {16, 16, 13, 20},
      {5, 1, 2, 3},
      {-5, 1, 2, -3},
      {5, -1, 2, -3},
      {5, 1, -2, -3},
      {-5, -1, -2, -3},
      {7, 1, 3, 2},
      {8, 1, 3, 3},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MAX, 2, 1, -1},
      {INT_MIN, 1, 1, INT_MIN},
      {1, 1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " * " << c.numerator << " / " << c.denominator);
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected);
  }
}

TEST(ScaleForTextHeight, ScalesSizesAndControlPositionsButNotTheWindowPosition) {
  struct Case {
    int textHeight;
    QSize form;
    QRect control;
  };
  // A text height of 13 leaves the layout as it is. At 16, the width 783 becomes 963.69, rounded
  // to 964.
  const Case cases[] = {
      {13, {783, 540}, {16, 8, 521, 473}},
      {16, {964, 665}, {20, 10, 641, 582}},
      {10, {602, 415}, {12, 6, 401, 364}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textHeight);
    QWidget form;
    form.setGeometry(235, 334, 783, 540);
    // The form owns this child and deletes it at the end of each round.
    QWidget* control = new QWidget(&form);
    control->setGeometry(16, 8, 521, 473);
    ScaleForTextHeight(form, c.textHeight);
    EXPECT_EQ(form.pos(), QPoint(235, 334));
    EXPECT_EQ(form.size(), c.form);
    EXPECT_EQ(control->geometry(), c.control);
  }
}

}  // namespace
