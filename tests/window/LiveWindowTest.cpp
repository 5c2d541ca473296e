#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "Unit1/Unit1.h"
#include "UnitGMaps/Presets.h"
#include "platform/Graphics.h"
#include "platform/JpegImage.h"
#include "platform/MemoryStream.h"
#include "render/AreaFill.h"
#include "settings/Settings.h"
#include "tests/render/TestTiles.h"
#include "tiles/TileAddress.h"

namespace satview::test {
namespace {

using namespace std::chrono_literals;

// A tile whose colour comes from its key, with a gradient over its pixels, so
// that tiles of different views differ.
std::string KeyedBody(const std::string& key) {
  uint32_t h = 2166136261u;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return EncodeTile([h](int i, int j) {
    return (h & 0xC0C0C0u) | (static_cast<uint32_t>(i / 8) << 16) | static_cast<uint32_t>(j / 8);
  });
}

// Tiles the test hands out: each request waits until the test has released
// as many requests as came before it and this one, or opened the gate. Safe
// to call from any number of fill threads.
class THeldTiles : public TTileSource {
 public:
  ~THeldTiles() override { Open(); }

  void Prepare(const std::vector<TTileId>&, std::stop_token) override {}
  TTileAnswer Fetch(const TTileRequest& request) override {
    const std::string key = TileKey(request.Tile);
    TTileAnswer answer;
    {
      std::unique_lock lock(mutex_);
      keys_.push_back(key);
      const size_t number = keys_.size();
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_ || released_ >= number; });
      auto it = bodies_.find(key);
      if (it == bodies_.end()) it = bodies_.emplace(key, KeyedBody(key)).first;
      answer.Body = it->second;
    }
    answer.Arrived = true;
    answer.Complete = true;
    answer.Status = 200;
    return answer;
  }

  // A stack of these tiles alone, JPEG only.
  TTileStack& Stack() { return stack_; }

  // Holds every request from now on.
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    released_ = keys_.size();
  }
  void Release(size_t count) {
    std::lock_guard lock(mutex_);
    released_ += count;
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Keys() const {
    std::lock_guard lock(mutex_);
    return keys_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> keys_;
  std::map<std::string, std::string> bodies_;
  size_t released_ = 0;
  bool open_ = true;
  TTileStack stack_{*this};
};

// A pause that does not wait, safe from any thread.
TPause NoPause() {
  return [](unsigned) {};
}

bool ProcessEventsUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) QTest::qWait(5);
  return done();
}

std::vector<uint32_t> Pixels(const TBitmap& b) {
  std::vector<uint32_t> p;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) p.push_back(b.Pixel(x, y));
  return p;
}

// What the paint box shows, as the window system would get it.
QImage Shown(TForm1& form) {
  QImage image(form.PaintBox1->size(), QImage::Format_RGB32);
  image.fill(Qt::red);
  form.PaintBox1->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The run's settings with LiveWindow as given, for one test.
class TLiveWindowSetting {
 public:
  explicit TLiveWindowSetting(bool on) : saved_(GetSettings()) {
    TSettings settings = saved_;
    settings.LiveWindow = on;
    InstallSettings(settings);
  }
  ~TLiveWindowSetting() { InstallSettings(saved_); }

 private:
  TSettings saved_;
};

class LiveWindow : public ::testing::Test {
 public:
  LiveWindow() {
    form_.FillContext.Stack = &tiles_.Stack();
    form_.FillContext.Pause = NoPause();
    form_.FillObserver = [this](const TFillProgress& p) {
      if (p.Requested == 0) ++fills_;
      reports_.push_back(p);
    };
    form_.show();
  }
  ~LiveWindow() override {
    tiles_.Open();
    EXPECT_TRUE(form_.EndFills(10s));
  }

  void Wheel(QPoint at, int angle) {
    QWheelEvent event(at, form_.PaintBox1->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form_.PaintBox1, &event);
  }
  void Settle() {
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form_.Filling(); }));
  }
  // "Afrique occidentale" by its blocking fill, then every tile held.
  void StartHeld() {
    form_.Button1->click();
    fills_ = 0;
    reports_.clear();
    tiles_.Close();
    askedBefore_ = tiles_.Keys().size();
  }
  // Tiles asked for since StartHeld.
  size_t Asked() const { return tiles_.Keys().size() - askedBefore_; }

  // A blocking fill of area on a fresh picture the paint box's size.
  std::vector<uint32_t> BlockingPicture(const TGeoRect& area) {
    THeldTiles tiles;
    TFillContext context;
    context.Stack = &tiles.Stack();
    context.Pause = NoPause();
    TBitmap bitmap;
    bitmap.SetWidth(form_.PaintBox1->width());
    bitmap.SetHeight(form_.PaintBox1->height());
    ShowGeoRect(bitmap, area, context);
    return Pixels(bitmap);
  }

  THeldTiles tiles_;
  size_t askedBefore_ = 0;
  int fills_ = 0;
  std::vector<TFillProgress> reports_;
  TForm1 form_;
};

TEST_F(LiveWindow, TheWindowAnswersWhileAFillWaitsForItsTiles) {
  StartHeld();
  QTimer ticker;
  int ticks = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);

  Wheel({0, 0}, 120);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Asked() > 0 && fills_ == 1; }));
  const size_t asked = Asked();
  ticks = 0;
  QTest::qWait(300);
  // The source still holds the first tile, yet the UI thread ran its timer.
  EXPECT_EQ(Asked(), asked);
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(form_.Filling());
  EXPECT_EQ(form_.FillStatus->text().toStdString(),
            "0 of " + std::to_string(reports_.back().Total) + " tiles");
  EXPECT_TRUE(form_.Button1->isEnabled());
  EXPECT_EQ(form_.cursor().shape(), Qt::BusyCursor);

  // The point under the pointer follows the pointer during the fill.
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), form_.PaintBox1->mapToGlobal(QPointF(10, 10)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(form_.PaintBox1, &move);
  const QString first = form_.StatusLabel->text();
  QMouseEvent again(QEvent::MouseMove, QPointF(200, 300), form_.PaintBox1->mapToGlobal(QPointF(200, 300)),
                    Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(form_.PaintBox1, &again);
  EXPECT_TRUE(first.contains("Lon "));
  EXPECT_NE(form_.StatusLabel->text(), first);
  EXPECT_TRUE(form_.StatusLabel->text().contains("Level 15 (zoom 5)"));
}

TEST_F(LiveWindow, TheFirstTilesShowBeforeTheLastArrives) {
  StartHeld();
  Wheel({0, 0}, 120);
  const TGeoRect area{-20, 7.5, 0, 30};
  const std::vector<uint32_t> final = BlockingPicture(area);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Asked() > 0; }));
  tiles_.Release(1);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !reports_.empty() && reports_.back().Drawn == 1; }));
  ASSERT_TRUE(ProcessEventsUntil([&] {
    const QImage shown = Shown(form_);
    return shown.pixel(0, 0) == final[0];
  })) << "the first tile never showed";
  // The first tile covers the north-west corner; the last one, still held,
  // the south-east corner, where the picture is not yet the final one.
  const int w = form_.FBitmap->Width();
  const int h = form_.FBitmap->Height();
  const QImage shown = Shown(form_);
  EXPECT_NE(shown.pixel(w - 1, h - 1), final[static_cast<size_t>(w) * h - 1]);
  EXPECT_EQ(form_.FillStatus->text().toStdString(),
            "1 of " + std::to_string(reports_.back().Total) + " tiles");

  tiles_.Open();
  Settle();
  EXPECT_TRUE(Pixels(*form_.FBitmap) == final);
  EXPECT_EQ(form_.FillStatus->text(), "");
  EXPECT_EQ(form_.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(LiveWindow, AMoveDuringAFillAbandonsIt) {
  StartHeld();
  Wheel({0, 0}, 120);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Asked() == 1 && fills_ == 1; }));
  const int oldLevel = reports_.back().Level;
  const size_t before = reports_.size();

  // Out again: a view at another level, so every report tells its fill.
  QTest::keyClick(form_.PaintBox1, Qt::Key_Minus);
  // The abandoned fill gets its tile now; it must stop there.
  tiles_.Open();
  Settle();
  const TGeoRect want{-30, -3.75, 10, 41.25};
  ASSERT_TRUE(form_.View());
  EXPECT_EQ(form_.View()->Area, want);
  EXPECT_EQ(oldLevel, 15);
  EXPECT_TRUE(Pixels(*form_.FBitmap) == BlockingPicture(want));
  // What is on screen is that picture, with nothing of the old view over it.
  const QImage shown = Shown(form_);
  int wrong = 0;
  for (int y = 0; y < form_.FBitmap->Height(); ++y)
    for (int x = 0; x < form_.FBitmap->Width(); ++x) wrong += shown.pixel(x, y) != form_.FBitmap->Pixel(x, y);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(fills_, 2);
  for (size_t i = before; i < reports_.size(); ++i) EXPECT_EQ(reports_[i].Level, 16) << "report " << i;

  ASSERT_TRUE(form_.EndFills(10s));
  // The old fill asked for one tile and no other.
  EXPECT_EQ(Asked(), static_cast<size_t>(reports_.back().Total) + 1);
}

TEST_F(LiveWindow, FiveQueuedWheelNotchesMakeOneFillOfTheLastView) {
  StartHeld();
  tiles_.Open();
  for (int i = 0; i < 5; ++i)
    QApplication::postEvent(
        form_.PaintBox1,
        new QWheelEvent(QPointF(0, 0), form_.PaintBox1->mapToGlobal(QPointF(0, 0)), QPoint(), QPoint(0, 120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
  QApplication::sendPostedEvents();
  EXPECT_TRUE(form_.Filling());
  Settle();
  EXPECT_EQ(fills_, 1);
  ASSERT_TRUE(form_.View());
  const TGeoRect want{-20, 30 - 45.0 / 32, -20 + 40.0 / 32, 30};
  EXPECT_NEAR(form_.View()->Area.West, want.West, 1e-9);
  EXPECT_NEAR(form_.View()->Area.South, want.South, 1e-9);
  EXPECT_NEAR(form_.View()->Area.East, want.East, 1e-9);
  EXPECT_NEAR(form_.View()->Area.North, want.North, 1e-9);
  EXPECT_EQ(reports_.back().Level, 11);
  // Only the last view's tiles were asked for.
  EXPECT_EQ(Asked(), static_cast<size_t>(reports_.back().Total));
}

TEST_F(LiveWindow, WithTheSettingOnTheButtonsGiveTheBlockingFillsPictures) {
  std::vector<std::vector<uint32_t>> blocking;
  for (QPushButton* button : {form_.Button1, form_.Button2, form_.Button3}) {
    button->click();
    blocking.push_back(Pixels(*form_.FBitmap));
  }
  TLiveWindowSetting live(true);
  for (QPushButton* button : {form_.Button3, form_.Button2, form_.Button1}) {
    SCOPED_TRACE(button->text().toStdString());
    const int index = button == form_.Button1 ? 0 : button == form_.Button2 ? 1 : 2;
    bool disabledDuringFill = false;
    form_.FillObserver = [&](const TFillProgress&) {
      disabledDuringFill = disabledDuringFill || !form_.Button1->isEnabled();
    };
    button->click();
    EXPECT_TRUE(form_.Filling());
    Settle();
    EXPECT_FALSE(disabledDuringFill);
    ASSERT_TRUE(form_.View());
    EXPECT_EQ(form_.View()->Area, kPresets[index].Area);
    EXPECT_TRUE(Pixels(*form_.FBitmap) == blocking[static_cast<size_t>(index)]);
  }
}

TEST_F(LiveWindow, EscStopsTheFillAndKeepsTheLastPicture) {
  StartHeld();
  const std::vector<uint32_t> before = Pixels(*form_.FBitmap);
  const TGeoRect area = form_.View()->Area;
  form_.Button2->setFocus();
  QTest::keyClick(form_.Button2, Qt::Key_Plus);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Asked() == 1 && fills_ == 1; }));
  QTest::keyClick(form_.Button2, Qt::Key_Escape);
  EXPECT_FALSE(form_.Filling());
  EXPECT_EQ(form_.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(form_.FillStatus->text().toStdString(),
            "Stopped at 0 of " + std::to_string(reports_.back().Total) + " tiles");
  tiles_.Open();
  ASSERT_TRUE(form_.EndFills(10s));
  QTest::qWait(20);
  EXPECT_EQ(Asked(), 1u);
  EXPECT_EQ(form_.View()->Area, area);
  EXPECT_EQ(Pixels(*form_.FBitmap), before);
}

TEST_F(LiveWindow, ADragMovesThePictureWithThePointerBeforeAnyFill) {
  form_.Button1->click();
  fills_ = 0;
  const QImage before = Shown(form_);
  QTest::mousePress(form_.PaintBox1, Qt::LeftButton, Qt::NoModifier, {100, 100});
  QTest::mouseMove(form_.PaintBox1, {163, 120});
  const QImage during = Shown(form_);
  for (QPoint p : {QPoint(0, 0), QPoint(37, 211), QPoint(150, 300), QPoint(251, 452)}) {
    SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
    EXPECT_EQ(during.pixel(p + QPoint(63, 20)), before.pixel(p));
  }
  EXPECT_EQ(fills_, 0);
  QTest::mouseRelease(form_.PaintBox1, Qt::LeftButton, Qt::NoModifier, {163, 120});
  Settle();
  EXPECT_EQ(fills_, 1);
}

TEST_F(LiveWindow, ClosingDuringAFillReturnsWithoutWaitingForIt) {
  StartHeld();
  Wheel({0, 0}, 120);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Asked() == 1; }));
  QElapsedTimer clock;
  clock.start();
  form_.close();
  // The fill's thread sits in its source; the window does not wait for it.
  EXPECT_FALSE(form_.EndFills(100ms));
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_FALSE(form_.Filling());
  tiles_.Open();
  EXPECT_TRUE(form_.EndFills(10s));
}

// No source of the test's own: the run's settings name 127.0.0.1:9, where
// nothing listens.
TEST(LiveWindowReasons, MissingTilesAreToldUnderThePictureAndOnStderrOncePerFill) {
  TForm1 form;
  form.show();
  struct Row {
    bool live;
    const char* name;
  };
  for (const Row row : {Row{false, "blocking button"}, Row{true, "live button"}}) {
    SCOPED_TRACE(row.name);
    TLiveWindowSetting setting(row.live);
    testing::internal::CaptureStderr();
    form.Button1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form.Filling(); }));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string status = form.FillStatus->text().toStdString();
    if (!row.live) {
      // The preset buttons' own fill tells nothing.
      EXPECT_EQ(err, "");
      EXPECT_EQ(status, "");
      continue;
    }
    EXPECT_EQ(status.rfind("6 of 6 tiles missing: ", 0), 0u) << status;
    EXPECT_NE(status.find("127.0.0.1:9"), std::string::npos) << status;
    EXPECT_NE(status.find("refused"), std::string::npos) << status;
    EXPECT_EQ(status.find('\n'), std::string::npos) << status;
    EXPECT_EQ(err, "satview: " + status + "\n");
  }
  EXPECT_TRUE(form.EndFills(10s));
}

}  // namespace
}  // namespace satview::test
