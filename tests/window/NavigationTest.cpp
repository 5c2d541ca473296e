/*
 * Drives a TForm1 with simulated wheel, drag and key events and checks the area, picture, status
 * label and fills that follow. Tiles come from memory: KeyedTile makes one from its key, TileCache
 * keeps it, and the fixture's tile source hands it to the form's fills, whose progress the
 * observer gathers in log_. A test typically shows the form, calls StartAt to fill a preset and
 * clear the log, sends a move, calls Settle and compares the picture with that of a separate fill
 * of the same area. Moves fill in the background, so a picture read before Settle may be
 * unfinished.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Unit1/Unit1.h"
#include "UnitGMaps/Presets.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "tests/render/TestTiles.h"

using namespace satview;

namespace satview::test {
namespace {

// A tile that tells where it came from: its key sets the colour, its pixel
// position a gradient, so pictures of different areas differ.
std::string KeyedTile(const std::string& key) {
  uint32_t h = 2166136261u;
  // FNV-1a hash; the unsigned product wraps by definition, and the cast keeps bytes above 127 from
  // being sign-extended.
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return EncodeTile([h](int i, int j) {
    // The mask leaves the top two bits of each colour byte to the key. The gradient uses the low
    // six bits of two of them, so the parts do not overlap while i and j stay below 512.
    return (h & 0xC0C0C0u) | (static_cast<uint32_t>(i / 8) << 16) | static_cast<uint32_t>(j / 8);
  });
}

// Encodes a tile on the first request for its key and returns the same bytes from then on. The
// window's source and the reference source in ExpectedPicture share one cache, so both draw from
// identical tiles.
class TileCache {
 public:
  std::string operator()(const std::string& key) {
    auto it = bodies_.find(key);
    if (it == bodies_.end()) it = bodies_.emplace(key, KeyedTile(key)).first;
    return it->second;
  }

 private:
  std::map<std::string, std::string> bodies_;
};

// Every fill the window runs, seen by its observer.
struct TFillLog {
  int Fills = 0;  // reports before the first request
  TFillProgress Last;
  // The three flags start true and are and-ed with each report, so they also stay true when no
  // report comes; a true flag means something only together with a check of Fills.
  bool ButtonsDisabled = true;
  bool Hourglass = true;
  bool BusyCursor = true;
};

// Row by row from the top. The size is not part of the result, so tests check width and height
// separately.
std::vector<uint32_t> Pixels(const TBitmap& b) {
  std::vector<uint32_t> p;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) p.push_back(b.Pixel(x, y));
  return p;
}

// The tolerance in degrees absorbs rounding in computed areas. Where a move must leave the area
// untouched, some tests compare with EXPECT_EQ instead.
void ExpectNearArea(const TGeoRect& got, const TGeoRect& want) {
  EXPECT_NEAR(got.West, want.West, 1e-9);
  EXPECT_NEAR(got.South, want.South, 1e-9);
  EXPECT_NEAR(got.East, want.East, 1e-9);
  EXPECT_NEAR(got.North, want.North, 1e-9);
}

// Processes events until done() or about five seconds have passed.
bool ProcessEventsUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000) QTest::qWait(5);
  // Asks once more, so a condition that came true during the last wait still counts. done
  // therefore runs at least twice and must not change anything.
  return done();
}

// Public, so that the tables' moves can reach the window.
class Navigation : public ::testing::Test {
 public:
  // The lambda reaches cache_ through this, and cache_ is declared before tiles_, so it exists by
  // the time tiles_ is built.
  Navigation() : tiles_([this](const std::string& key) { return cache_(key); }) {
    form_.FillContext = MemoryFill(tiles_, pauses_);
    form_.FillObserver = [this](const TFillProgress& p) {
      if (p.Requested == 0) ++log_.Fills;
      log_.Last = p;
      // One report with any button enabled turns this false until log_ is reset. A false value
      // thus shows that the window was usable at some point during a fill.
      log_.ButtonsDisabled = log_.ButtonsDisabled && !form_.Button1->isEnabled() &&
                             !form_.Button2->isEnabled() && !form_.Button3->isEnabled();
      log_.Hourglass = log_.Hourglass && form_.cursor().shape() == Qt::WaitCursor;
      log_.BusyCursor = log_.BusyCursor && form_.cursor().shape() == Qt::BusyCursor;
    };
  }

  // No fill thread may outlive the tiles and pauses it was given.
  ~Navigation() override { EXPECT_TRUE(form_.EndFills(std::chrono::seconds(10))); }

  // Lets the moves' fill run in the background until it has ended.
  void Settle() {
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form_.Filling(); }));
  }

  // The picture a fill of area gives on a fresh picture the paint box's size.
  std::vector<uint32_t> ExpectedPicture(const TGeoRect& area) {
    // A source and a pause counter of its own keep this reference fill out of tiles_.Keys() and
    // pauses_.Count(), which the tests check for the window's fills.
    MemoryTileSource tiles([this](const std::string& key) { return cache_(key); });
    PauseCounter pauses;
    TBitmap bitmap;
    bitmap.SetWidth(form_.PaintBox1->width());
    bitmap.SetHeight(form_.PaintBox1->height());
    ShowGeoRect(bitmap, area, MemoryFill(tiles, pauses));
    return Pixels(bitmap);
  }

  // presetButton counts from 1, so StartAt(1) gives the area of kPresets[0]. The log is cleared
  // right after click() without a Settle, which relies on a button's fill having ended when
  // click() returns; from here on log_ and pausesBefore_ cover just the moves that follow.
  void StartAt(int presetButton) {
    QPushButton* buttons[] = {form_.Button1, form_.Button2, form_.Button3};
    buttons[presetButton - 1]->click();
    log_ = {};
    pausesBefore_ = pauses_.Count();
  }

  // A raw move event: QTest takes the position (0, 0) for the widget's centre.
  void MoveTo(QPoint at) {
    // sendEvent delivers the event before it returns, so the label can be read straight after the
    // call.
    QMouseEvent event(QEvent::MouseMove, at, form_.PaintBox1->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(form_.PaintBox1, &event);
  }

  // angle is in Qt's eighths of a degree: 120 is one notch of a common wheel, positive zooms in
  // and negative out. The pixel delta stays null, so the angle is the sole input.
  void Wheel(QPoint at, int angle) {
    QWheelEvent event(at, form_.PaintBox1->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form_.PaintBox1, &event);
  }

  // The release comes at `to` without a move there first, so the last point in `through` may
  // differ from the end of the drag.
  void Drag(QPoint from, const std::vector<QPoint>& through, QPoint to) {
    QTest::mousePress(form_.PaintBox1, Qt::LeftButton, Qt::NoModifier, from);
    for (QPoint p : through) QTest::mouseMove(form_.PaintBox1, p);
    QTest::mouseRelease(form_.PaintBox1, Qt::LeftButton, Qt::NoModifier, to);
  }

  void ExpectIdle() {
    EXPECT_TRUE(form_.Button1->isEnabled());
    EXPECT_TRUE(form_.Button2->isEnabled());
    EXPECT_TRUE(form_.Button3->isEnabled());
    EXPECT_EQ(form_.cursor().shape(), Qt::ArrowCursor);
  }

  // One fill of want, run in the background with the window usable, and the
  // picture it gives: the one a button's fill gives.
  void ExpectOneFillOf(const TGeoRect& want, TPictureSize size) {
    // Needs a log cleared before the move and a pausesBefore_ taken then, as StartAt does; before
    // a window's first fill the initial values serve.
    EXPECT_EQ(log_.Fills, 1);
    EXPECT_EQ(log_.Last.Requested, log_.Last.Total);
    EXPECT_FALSE(log_.ButtonsDisabled);
    EXPECT_TRUE(log_.BusyCursor);
    // One pause per tile drawn.
    EXPECT_EQ(pauses_.Count() - pausesBefore_, log_.Last.Drawn);
    EXPECT_EQ(pauses_.LastMs(), 20u);
    ExpectIdle();
    // ASSERT ends the function here when there is no view, because the lines below dereference it.
    ASSERT_TRUE(form_.View());
    ExpectNearArea(form_.View()->Area, want);
    EXPECT_EQ(form_.FBitmap->Width(), size.Width);
    EXPECT_EQ(form_.FBitmap->Height(), size.Height);
    EXPECT_EQ(form_.View()->Width, size.Width);
    EXPECT_EQ(form_.View()->Height, size.Height);
    EXPECT_EQ(log_.Last.Level, CoveringLevel(PixelsPerLonDegreeNeeded(size.Width, form_.View()->Area)));
    // The reference is filled from the view's own area, not from want, so a rounding difference
    // within the tolerance cannot shift pixels between the two pictures.
    EXPECT_TRUE(Pixels(*form_.FBitmap) == ExpectedPicture(form_.View()->Area));
  }

  TileCache cache_;
  MemoryTileSource tiles_;
  PauseCounter pauses_;
  int pausesBefore_ = 0;
  TFillLog log_;
  // Declared last, so it is built after and destroyed before the tiles, pauses and log that its
  // fills and observer use.
  TForm1 form_;
};

TEST_F(Navigation, TheStartAreaIsFilledOnceTheWindowIsShown) {
  form_.FillWhenShown({-20, -15, 20, 30});
  QApplication::processEvents();
  EXPECT_EQ(log_.Fills, 0);
  EXPECT_EQ(form_.StatusLabel->text(), "");

  form_.show();
  // Waits for the view instead of calling Settle, which would return at once if the fill had not
  // yet begun.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form_.View().has_value(); }));
  EXPECT_EQ(log_.Last.Level, 16);
  EXPECT_EQ(log_.Last.Total, 6);
  EXPECT_EQ(log_.Last.Drawn, 6);
  // Comparing vectors also pins down the order of the six keys and rules out a repeated one.
  EXPECT_EQ(tiles_.Keys(), (std::vector<std::string>{"tqssr", "tqsss", "ttrrr", "trttq", "trttt", "tsqqq"}));
  ExpectOneFillOf({-20, -15, 20, 30}, {315, 473});
  EXPECT_EQ(form_.StatusLabel->text().toStdString(),
            "Area W,S,E,N\n-20.000000,-15.000000,\n20.000000,30.000000\nLevel 16 (zoom 4)");

  // Shown again, the window does not fill again.
  form_.hide();
  form_.show();
  // Gives a second fill time to start and report; without the wait the check below could pass too
  // early.
  QTest::qWait(50);
  EXPECT_EQ(log_.Fills, 1);
}

// The form is shown without FillWhenShown and no button is pressed, so there is no view for a move
// to start from. Input must then leave the picture and the label empty.
TEST_F(Navigation, NothingMovesBeforeTheFirstFill) {
  form_.show();
  Wheel({100, 100}, 120);
  Drag({100, 100}, {{150, 150}}, {200, 200});
  QTest::keyClick(form_.PaintBox1, Qt::Key_Plus);
  QTest::keyClick(&form_, Qt::Key_Left);
  MoveTo({50, 50});
  EXPECT_EQ(log_.Fills, 0);
  EXPECT_FALSE(form_.View());
  EXPECT_TRUE(form_.FBitmap->Empty());
  EXPECT_EQ(form_.StatusLabel->text(), "");
}

// From "Afrique occidentale" (315 x 473, 7.875 pixels per degree of
// longitude, 473 / 45 per degree of latitude), each move is one fill of the
// expected area with a picture of the same size.
TEST_F(Navigation, EachMoveIsOneFillOfTheExpectedArea) {
  struct Row {
    const char* name;
    std::function<void(Navigation&)> move;
    TGeoRect want;
  };
  // Each row starts again from 40 by 45 degrees. A wheel step halves or doubles the spans around
  // the point under the pointer, plus and minus do so around the centre (0, 7.5), and an arrow
  // shifts by a quarter of the span: 10 degrees of longitude or 11.25 of latitude.
  const Row rows[] = {
      {"wheel up at the north-west corner",
       [](Navigation& t) {
         t.Wheel({0, 0}, 120);
       },
       {-20, 7.5, 0, 30}},
      // (-12, 21) is under (63, 473 / 5).
      {"wheel up off centre",
       [](Navigation& t) {
         // Column 63 is longitude -20 + 63 / 7.875 = -12. Its 8 degrees from the west edge become
         // 4, so the new west is -16. Row 189 lies 17.98 degrees below the north edge; half of
         // that remains, which puts the new north near 21.01.
         t.Wheel({63, 189}, 120);
       },
       {-16, 30 - 189 * 45.0 / 473 / 2 - 22.5, 4, 30 - 189 * 45.0 / 473 / 2}},
      {"wheel down at the centre",
       [](Navigation& t) {
         // Column 157 is longitude -0.0635, half a pixel off the centre. Its distance of 19.9365
         // degrees to the west edge doubles to 39.873, hence -39.9365 and not the round -40 that
         // the minus key gives.
         t.Wheel({157, 236}, -120);
       },
       {-39.93650793650794, -37.54756871035941, 40.06349206349206, 52.45243128964059}},
      {"two half notches make one step",
       [](Navigation& t) {
         // Angles below a notch add up: 60 + 60 makes the one step.
         t.Wheel({0, 0}, 60);
         t.Wheel({0, 0}, 60);
       },
       {-20, 7.5, 0, 30}},
      {"drag east by 63 pixels",
       [](Navigation& t) {
         // 163 - 100 = 63 pixels are 8 degrees, and pulling the picture east uncovers land to the
         // west: -20 - 8 = -28. The detour over (200, 300) must not count, just the press and the
         // release.
         t.Drag({100, 100}, {{120, 100}, {200, 300}}, {163, 100});
       },
       {-28, -15, 12, 30}},
      {"drag north-west",
       [](Navigation& t) {
         // 63 pixels left move the area 8 degrees east, and 100 pixels up move it 100 * 45 / 473,
         // about 9.51 degrees, south.
         t.Drag({300, 400}, {}, {237, 300});
       },
       {-12, -15 - 100 * 45.0 / 473, 28, 30 - 100 * 45.0 / 473}},
      {"plus",
       [](Navigation& t) { QTest::keyClick(t.form_.PaintBox1, Qt::Key_Plus); },
       {-10, -3.75, 10, 18.75}},
      {"minus",
       [](Navigation& t) { QTest::keyClick(t.form_.PaintBox1, Qt::Key_Minus); },
       {-40, -37.5, 40, 52.5}},
      {"left", [](Navigation& t) { QTest::keyClick(t.form_.PaintBox1, Qt::Key_Left); }, {-30, -15, 10, 30}},
      {"right", [](Navigation& t) { QTest::keyClick(t.form_.PaintBox1, Qt::Key_Right); }, {-10, -15, 30, 30}},
      {"up", [](Navigation& t) { QTest::keyClick(t.form_.PaintBox1, Qt::Key_Up); }, {-20, -3.75, 20, 41.25}},
      {"down, with no control focused",
       [](Navigation& t) { QTest::keyClick(&t.form_, Qt::Key_Down); },
       {-20, -26.25, 20, 18.75}},
      {"drag far east stops at the antimeridian",
       [](Navigation& t) {
         // 2990 pixels would be about 380 degrees. The area stops at -180 and keeps its width of
         // 40 degrees.
         t.Drag({10, 10}, {}, {3000, 10});
       },
       {-180, -15, -140, 30}},
      {"minus twice reaches the poles",
       [](Navigation& t) {
         // The first step gives 80 by 90 degrees. The second would give 160 by 180, taller than
         // the world, so the height is cut to the world's and the width shrinks in proportion to
         // about 151.2 degrees, still centred on longitude 0.
         QTest::keyClick(t.form_.PaintBox1, Qt::Key_Minus);
         t.log_ = {};
         QTest::keyClick(t.form_.PaintBox1, Qt::Key_Minus);
       },
       {-75.6010033598281, kWorldSouth, 75.6010033598281, kWorldNorth}},
  };
  form_.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartAt(1);
    // Kept to show that the move really changed the picture; comparing with the reference alone
    // would not tell.
    const std::vector<uint32_t> before = Pixels(*form_.FBitmap);
    const int pausesBefore = pauses_.Count();
    row.move(*this);
    Settle();
    EXPECT_EQ(log_.Fills, 1);
    EXPECT_EQ(pauses_.LastMs(), 20u);
    EXPECT_GT(pauses_.Count(), pausesBefore);
    ASSERT_TRUE(form_.View());
    ExpectNearArea(form_.View()->Area, row.want);
    EXPECT_EQ(form_.FBitmap->Width(), 315);
    EXPECT_EQ(form_.FBitmap->Height(), 473);
    EXPECT_FALSE(log_.ButtonsDisabled);
    EXPECT_TRUE(log_.BusyCursor);
    ExpectIdle();
    EXPECT_NE(Pixels(*form_.FBitmap), before);
    EXPECT_TRUE(Pixels(*form_.FBitmap) == ExpectedPicture(form_.View()->Area));
  }
}

TEST_F(Navigation, ADragFillsOnceOnReleaseOnly) {
  form_.show();
  StartAt(1);
  QTest::mousePress(form_.PaintBox1, Qt::LeftButton, Qt::NoModifier, {100, 100});
  for (int x = 101; x <= 163; x += 2) QTest::mouseMove(form_.PaintBox1, {x, 100});
  // Lets events run, so a fill started by one of the moves would show in the log before the button
  // is released.
  QTest::qWait(20);
  EXPECT_EQ(log_.Fills, 0);
  ExpectNearArea(form_.View()->Area, kPresets[0].Area);
  // The release is 63 pixels east of the press, 8 degrees, so west goes from -20 to -28.
  QTest::mouseRelease(form_.PaintBox1, Qt::LeftButton, Qt::NoModifier, {163, 100});
  Settle();
  ExpectOneFillOf({-28, -15, 12, 30}, {315, 473});

  // A click without a move, and a drag with another button, fill nothing.
  log_ = {};
  QTest::mouseClick(form_.PaintBox1, Qt::LeftButton, Qt::NoModifier, {50, 50});
  Drag({50, 50}, {}, {50, 50});
  QTest::mousePress(form_.PaintBox1, Qt::RightButton, Qt::NoModifier, {50, 50});
  QTest::mouseRelease(form_.PaintBox1, Qt::RightButton, Qt::NoModifier, {150, 50});
  // A drag that starts beside the picture is no drag of the picture.
  Drag({400, 50}, {}, {300, 50});
  QTest::qWait(20);
  EXPECT_FALSE(form_.Filling());
  EXPECT_EQ(log_.Fills, 0);
  ExpectNearArea(form_.View()->Area, {-28, -15, 12, 30});
}

TEST_F(Navigation, MovesThatChangeNothingOrGoTooDeepAreRefusedQuietly) {
  form_.show();
  struct Row {
    const char* name;
    int preset;
    std::function<void(Navigation&)> move;
  };
  const Row rows[] = {
      // The close-up needs more than level 0 already.
      {"wheel up past level 0", 3,
       [](Navigation& t) {
         t.Wheel({100, 100}, 120);
       }},
      {"plus past level 0", 3, [](Navigation& t) { QTest::keyClick(t.form_.PaintBox1, Qt::Key_Plus); }},
      {"wheel beside the picture", 1,
       [](Navigation& t) {
         // Column 400 lies beyond the picture, which is 315 pixels wide for this preset.
         t.Wheel({400, 100}, 120);
       }},
      {"wheel sideways", 1,
       [](Navigation& t) {
         t.Wheel({100, 100}, 0);
       }},
      {"half a notch", 1,
       [](Navigation& t) {
         t.Wheel({100, 100}, 60);
       }},
      {"control plus is not ours", 1,
       [](Navigation& t) { QTest::keyClick(t.form_.PaintBox1, Qt::Key_Plus, Qt::ControlModifier); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartAt(row.preset);
    const TGeoRect area = form_.View()->Area;
    const std::vector<uint32_t> before = Pixels(*form_.FBitmap);
    QTimer boxWatch;
    bool box = false;
    // The timer also fires inside a message box's own event loop, so a box opened by the move is
    // noticed; box stays true once set.
    QObject::connect(&boxWatch, &QTimer::timeout, [&] { box = box || QApplication::activeModalWidget(); });
    boxWatch.start(1);
    row.move(*this);
    QTest::qWait(10);
    EXPECT_FALSE(box);
    EXPECT_EQ(log_.Fills, 0);
    // Exact equality, since a refused move must leave the view as it was and not recompute it.
    EXPECT_EQ(form_.View()->Area, area);
    EXPECT_EQ(Pixels(*form_.FBitmap), before);
    ExpectIdle();
  }

  // "Tour Eiffel" is at level 1: one zoom reaches level 0, the next is refused.
  StartAt(2);
  Wheel({260, 194}, 120);
  Settle();
  EXPECT_EQ(log_.Fills, 1);
  EXPECT_EQ(log_.Last.Level, 0);
  log_ = {};
  Wheel({260, 194}, 120);
  // Checked without a wait: a refused move must not even start a fill.
  EXPECT_FALSE(form_.Filling());
  EXPECT_EQ(log_.Fills, 0);
  // Zooming out is always allowed.
  Wheel({260, 194}, -120);
  Settle();
  EXPECT_EQ(log_.Fills, 1);
  EXPECT_EQ(log_.Last.Level, 1);
}

TEST_F(Navigation, AtTheWorldsEdgeAMoveOutwardsDoesNothing) {
  form_.show();
  StartAt(1);
  Drag({10, 10}, {}, {3000, 10});
  Settle();
  ASSERT_EQ(log_.Fills, 1);
  ExpectNearArea(form_.View()->Area, {-180, -15, -140, 30});
  log_ = {};
  // West is already -180, so a step left has nowhere to go, while the step right below moves by
  // the full 10 degrees.
  QTest::keyClick(form_.PaintBox1, Qt::Key_Left);
  EXPECT_FALSE(form_.Filling());
  EXPECT_EQ(log_.Fills, 0);
  QTest::keyClick(form_.PaintBox1, Qt::Key_Right);
  Settle();
  EXPECT_EQ(log_.Fills, 1);
  ExpectNearArea(form_.View()->Area, {-170, -15, -130, 30});

  // Out to the whole height of the world, then no further.
  for (int i = 0; i < 3; ++i) QTest::keyClick(form_.PaintBox1, Qt::Key_Minus);
  // 45 degrees of latitude double to 90, and the next doubling is cut at the world's height, so
  // the area is already at its limit before the key press tested below.
  Settle();
  log_ = {};
  QTest::keyClick(form_.PaintBox1, Qt::Key_Minus);
  EXPECT_FALSE(form_.Filling());
  EXPECT_EQ(log_.Fills, 0);
  EXPECT_NEAR(form_.View()->Area.North, kWorldNorth, 1e-9);
  EXPECT_NEAR(form_.View()->Area.South, kWorldSouth, 1e-9);
  EXPECT_EQ(form_.FBitmap->Width(), 315);
  EXPECT_EQ(form_.FBitmap->Height(), 473);
}

TEST_F(Navigation, TheLabelShowsTheAreaTheLevelAndThePointUnderThePointer) {
  form_.show();
  StartAt(1);
  const std::string area = "Area W,S,E,N\n-20.000000,-15.000000,\n20.000000,30.000000\nLevel 16 (zoom 4)";
  EXPECT_EQ(form_.StatusLabel->text().toStdString(), area);

  struct Row {
    QPoint at;
    std::string pointer;
  };
  // The picture covers columns 0 to 314 and rows 0 to 472. At column 315 the pointer is already
  // outside, and the two pointer lines are missing from the label.
  const Row rows[] = {
      {{0, 0}, "\nLon -20.000000\nLat 30.000000"},
      // -20 + 157 / 7.875 and 30 - 236 * 45 / 473.
      {{157, 236}, "\nLon -0.063492\nLat 7.547569"},
      {{314, 472}, "\nLon 19.873016\nLat -14.904863"},
      {{315, 100}, ""},
      {{400, 10}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pointer);
    MoveTo(row.at);
    EXPECT_EQ(form_.StatusLabel->text().toStdString(), area + row.pointer);
  }

  MoveTo({0, 0});
  QEvent leave(QEvent::Leave);
  // Leaving the paint box removes the pointer lines and keeps the area and the level.
  QApplication::sendEvent(form_.PaintBox1, &leave);
  EXPECT_EQ(form_.StatusLabel->text().toStdString(), area);

  // After a zoom the label follows the new area, and the point under the
  // pointer is the one that was there before.
  MoveTo({63, 189});
  const QString before = form_.StatusLabel->text();
  Wheel({63, 189}, 120);
  // Read without a Settle: the label must follow the move itself, not the end of its fill.
  const QString after = form_.StatusLabel->text();
  // Sections count from 0: 1 and 2 hold the area, 3 the level, and from 4 on come the pointer's
  // longitude and latitude, which a zoom around the pointer leaves unchanged.
  EXPECT_EQ(after.section('\n', 4), before.section('\n', 4));
  EXPECT_EQ(after.section('\n', 3, 3), "Level 15 (zoom 5)");
  EXPECT_EQ(after.section('\n', 1, 2).toStdString(), "-16.000000,-1.490486,\n4.000000,21.009514");

  // The label sits in the free space under the buttons.
  EXPECT_GE(form_.StatusLabel->geometry().top(), form_.Button3->geometry().bottom());
  EXPECT_GE(form_.StatusLabel->geometry().left(), form_.PaintBox1->geometry().right());
  EXPECT_LE(form_.StatusLabel->geometry().right(), form_.width());
  EXPECT_LE(form_.StatusLabel->geometry().bottom(), form_.height());
}

TEST_F(Navigation, TheMapsKeysWorkWithTheFocusOnAButtonWhichKeepsSpace) {
  form_.show();
  StartAt(1);
  // The arrows move the map, not the focus between the buttons.
  form_.Button2->setFocus();
  // The key goes to the button that has the focus, where Qt by default would use an arrow to move
  // the focus on.
  QTest::keyClick(form_.Button2, Qt::Key_Left);
  EXPECT_EQ(form_.focusWidget(), form_.Button2);
  Settle();
  EXPECT_EQ(log_.Fills, 1);
  ExpectNearArea(form_.View()->Area, {-30, -15, 10, 30});
  log_ = {};
  QTest::keyClick(form_.Button2, Qt::Key_Right);
  QTest::keyClick(form_.Button2, Qt::Key_Plus);
  // Two moves without a wait between them end in one fill of the combined area: right leads from
  // -30 back to -20, and plus then halves the spans around (0, 7.5).
  Settle();
  EXPECT_EQ(log_.Fills, 1);
  ExpectNearArea(form_.View()->Area, {-10, -3.75, 10, 18.75});
  EXPECT_EQ(form_.focusWidget(), form_.Button2);
  log_ = {};
  // Space presses the focused button: its own preset.
  QTest::keyClick(form_.Button2, Qt::Key_Space);
  // No Settle here, since a button's fill is over when the key click returns.
  EXPECT_EQ(log_.Fills, 1);
  EXPECT_EQ(form_.View()->Area, kPresets[1].Area);
  // A click on the picture takes the keys to it.
  QTest::mouseClick(form_.PaintBox1, Qt::LeftButton, Qt::NoModifier, {10, 10});
  EXPECT_EQ(form_.focusWidget(), form_.PaintBox1);
  // The picture takes the focus by a click but is no stop for the Tab key.
  EXPECT_FALSE(form_.PaintBox1->focusPolicy() & Qt::TabFocus);
}

TEST_F(Navigation, AnErrorInAMovesFillIsReportedAndTheWindowComesBack) {
  form_.show();
  StartAt(1);
  MemoryTileSource broken([](const std::string&) { return std::string("<html>no tile here</html>"); });
  // Set after StartAt, whose fill needs good tiles. broken lives just as long as the test body, so
  // the wait below for the fill's end must stay ahead of the body's end.
  form_.FillContext.Stack = &broken.Stack();

  QString reported;
  QTimer watcher;
  // The message box is modal and waits for an answer, so a timer running in its event loop reads
  // the text and presses Ok.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      reported = box->text();
      box->button(QMessageBox::Ok)->click();
    }
  });
  watcher.start(10);
  Wheel({0, 0}, 120);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !reported.isEmpty() && !form_.Filling(); }));
  watcher.stop();

  EXPECT_EQ(reported.toStdString(), "Erreur JPEG #53.");
  EXPECT_EQ(log_.Fills, 1);
  // The first bad tile ends the fill; no second one is requested.
  EXPECT_EQ(broken.Keys().size(), 1u);
  EXPECT_FALSE(log_.ButtonsDisabled);
  EXPECT_TRUE(log_.BusyCursor);
  ExpectIdle();
  // The picture has the new area's mapping, so the next move starts from it.
  ExpectNearArea(form_.View()->Area, {-20, 7.5, 0, 30});
}

}  // namespace
}  // namespace satview::test
