/*
 * Checks the back and forward steps through the areas shown. One history object holds the current
 * view with those behind and ahead of it, so each step here depends on the pushes and moves before
 * it.
 */
#include <gtest/gtest.h>

#include "view/ViewHistory.h"

using namespace satview;

namespace {

// Makes a one-degree square told apart by its west edge alone.
TGeoRect Area(double west) { return {west, 0, west + 1, 1}; }

TEST(ViewHistory, GoesBackAndForwardAndANewViewDropsTheOnesAhead) {
  TViewHistory history;
  EXPECT_FALSE(history.Back());
  EXPECT_FALSE(history.Forward());
  history.Push(Area(1));
  // The first view is the current one, so there is nothing behind it yet.
  EXPECT_FALSE(history.Back());
  history.Push(Area(2));
  history.Push(Area(2));  // the same view again is not a step
  history.Push(Area(3));
  EXPECT_EQ(history.Back(), Area(2));
  EXPECT_EQ(history.Back(), Area(1));
  EXPECT_FALSE(history.Back());
  EXPECT_EQ(history.Forward(), Area(2));
  // Going back to a view and pushing it again keeps the views ahead.
  history.Push(Area(2));
  EXPECT_TRUE(history.CanGoForward());
  history.Push(Area(4));
  EXPECT_FALSE(history.CanGoForward());
  EXPECT_EQ(history.Back(), Area(2));
  EXPECT_EQ(history.Back(), Area(1));
}

TEST(ViewHistory, KeepsTheLatestViewsOnly) {
  TViewHistory history;
  // Pushes Area(0) up to Area(kMax + 9); the ten oldest fall out, leaving Area(10) as the
  // earliest. Of the kMax views kept, one is current, hence kMax - 1 steps back.
  for (size_t i = 0; i < TViewHistory::kMax + 10; ++i) history.Push(Area(static_cast<double>(i)));
  size_t steps = 0;
  std::optional<TGeoRect> last;
  while (auto back = history.Back()) {
    last = back;
    ++steps;
  }
  EXPECT_EQ(steps, TViewHistory::kMax - 1);
  EXPECT_EQ(last, Area(10));
}

}  // namespace
