#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "KeyedTiles.h"
#include "Unit1/BitmapImage.h"
#include "Unit1/MapWindow.h"
#include "app/CacheCommand.h"
#include "app/RenderCommand.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "tests/render/TestTiles.h"
#include "tests/support/Processes.h"
#include "tiles/TileAddress.h"
#include "view/Bookmarks.h"
#include "view/MapViewport.h"

namespace satview::test {
namespace {

using namespace std::chrono_literals;

// Tiles that never come until the fill gives up: a peer that hangs.
class THungTiles : public TTileSource {
 public:
  void Prepare(const std::vector<TTileId>&, std::stop_token) override {}
  TTileAnswer Fetch(const TTileRequest& request) override {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, request.Stop, [] { return false; });
    return {};
  }
  TTileStack& Stack() { return stack_; }

 private:
  TTileStack stack_{*this};
};

bool ProcessEventsUntil(const std::function<bool()>& done, int limitMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) QTest::qWait(5);
  return done();
}

// What a render of Area into Width x Height gives with the window's tiles,
// wrapping across 180 degrees when Wrap is set, as RGB32.
QImage RenderOf(const TGeoRect& area, int32_t width, int32_t height, bool wrap = false) {
  TKeyedTiles tiles;
  TFillContext context;
  context.Stack = &tiles.Stack();
  context.Pause = [](unsigned) {};
  context.WrapColumns = wrap;
  TBitmap bitmap;
  bitmap.SetWidth(width);
  bitmap.SetHeight(height);
  ShowGeoRect(bitmap, area, context);
  return ToQImage(bitmap).convertToFormat(QImage::Format_RGB32);
}

class MapWindow : public ::testing::Test {
 public:
  MapWindow() {
    map_.FillContext.Stack = &tiles_.Stack();
    map_.FillContext.Pause = [](unsigned) {};
    map_.MoveSettleMs = 0;
    map_.resize(400, 300);
  }
  ~MapWindow() override { EXPECT_TRUE(map_.EndFills(10s)); }

  void Settle() {
    ASSERT_TRUE(ProcessEventsUntil([&] { return !map_.Filling() && map_.Filled(); }));
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&map_, &press);
  }
  // What a render of the view on screen gives: its area into a picture of
  // the window's size, with the same tiles.
  // West Africa on screen, exported through the render's own path.
  void ShowWithTheRendersExporter() {
    map_.Exporter = [](const TMapExport& job, const TFillContext& context) {
      return RenderViewToFile(job.Area, job.Width, job.Height, job.Output, context);
    };
    map_.ShowArea({-20, -15, 20, 30});
    map_.show();
    Settle();
  }
  QImage Rendered() { return RenderOf(map_.View()->Area, map_.width(), map_.height()); }

  TKeyedTiles tiles_;
  TMapWindow map_;
};

TEST_F(MapWindow, TheWholeWindowIsTheMapARenderOfTheSameViewWouldGive) {
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  const TView view = *map_.View();
  // West Africa, grown to the window's shape: its whole height, wider.
  EXPECT_EQ(view.Area.South, -15);
  EXPECT_EQ(view.Area.North, 30);
  EXPECT_DOUBLE_EQ(view.Area.West, -40);
  EXPECT_DOUBLE_EQ(view.Area.East, 40);
  EXPECT_LE(std::abs(view.Width - 400), 1);
  EXPECT_LE(std::abs(view.Height - 300), 1);
  EXPECT_EQ(map_.Picture().convertToFormat(QImage::Format_RGB32), Rendered());
  EXPECT_TRUE(map_.windowTitle().startsWith(QString::fromUtf8("satview \u2014 ")));
  EXPECT_TRUE(map_.windowTitle().endsWith(", zoom 3")) << map_.windowTitle().toStdString();
}

TEST_F(MapWindow, FollowsTheWindowsSizeKeepingCentreAndScale) {
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  const TView before = *map_.View();
  map_.resize(800, 500);
  ASSERT_TRUE(ProcessEventsUntil([&] { return map_.View()->Width > 700 && !map_.Filling(); }));
  const TView after = *map_.View();
  EXPECT_LE(std::abs(after.Width - 800), 1);
  EXPECT_LE(std::abs(after.Height - 500), 1);
  EXPECT_DOUBLE_EQ((after.Area.West + after.Area.East) / 2, (before.Area.West + before.Area.East) / 2);
  EXPECT_DOUBLE_EQ((after.Area.East - after.Area.West) / after.Width,
                   (before.Area.East - before.Area.West) / before.Width);
  EXPECT_EQ(map_.Picture().convertToFormat(QImage::Format_RGB32), Rendered());
}

TEST_F(MapWindow, KeysMoveTheMapAsTheFormsDo) {
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  const TGeoRect start = map_.View()->Area;
  Key(Qt::Key_Plus);
  Settle();
  EXPECT_DOUBLE_EQ(map_.View()->Area.East - map_.View()->Area.West, (start.East - start.West) / 2);
  Key(Qt::Key_Minus);
  Settle();
  EXPECT_DOUBLE_EQ(map_.View()->Area.East - map_.View()->Area.West, start.East - start.West);
  Key(Qt::Key_Left);
  Settle();
  EXPECT_LT(map_.View()->Area.West, start.West);
  EXPECT_EQ(map_.Picture().convertToFormat(QImage::Format_RGB32), Rendered());
}

TEST_F(MapWindow, TheWheelZoomsAboutThePointerAndADragPans) {
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  const TGeoRect start = map_.View()->Area;  // -40..40, -15..30 over 400 x 300
  // A notch at the picture's left quarter, half-way down: that point stays.
  const QPointF at(100, 150);
  QWheelEvent wheel(at, map_.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&map_, &wheel);
  Settle();
  const TGeoRect zoomed = map_.View()->Area;
  EXPECT_DOUBLE_EQ(zoomed.East - zoomed.West, (start.East - start.West) / 2);
  EXPECT_DOUBLE_EQ(zoomed.West + (zoomed.East - zoomed.West) / 4, -20);
  EXPECT_EQ(map_.Picture().convertToFormat(QImage::Format_RGB32), Rendered());

  // A drag of 100 pixels to the right shows what lay a quarter of the
  // picture to the west.
  auto mouse = [&](QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, p, map_.mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&map_, &event);
  };
  mouse(QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, {250, 150}, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, {300, 150}, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {300, 150}, Qt::LeftButton, Qt::NoButton);
  Settle();
  const TGeoRect panned = map_.View()->Area;
  EXPECT_DOUBLE_EQ(panned.West, zoomed.West - (zoomed.East - zoomed.West) / 4);
  EXPECT_DOUBLE_EQ(panned.North, zoomed.North);
  EXPECT_EQ(map_.Picture().convertToFormat(QImage::Format_RGB32), Rendered());
}

TEST_F(MapWindow, GoesToAPointAPointAtAZoomOrAnArea) {
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  const TView start = *map_.View();
  const double perPixel = (start.Area.East - start.Area.West) / start.Width;

  // A point keeps the scale.
  ASSERT_TRUE(map_.GoTo("48.8584, 2.2945"));
  Settle();
  TGeoRect a = map_.View()->Area;
  EXPECT_NEAR((a.West + a.East) / 2, 2.2945, 1e-9);
  EXPECT_NEAR((a.South + a.North) / 2, 48.8584, 1e-9);
  EXPECT_NEAR((a.East - a.West) / map_.View()->Width, perPixel, 1e-12);

  // A zoom takes that zoom's tiles.
  ASSERT_TRUE(map_.GoTo("48.8584,2.2945,17"));
  Settle();
  EXPECT_TRUE(map_.windowTitle().endsWith(", zoom 17")) << map_.windowTitle().toStdString();
  EXPECT_EQ(map_.Picture().convertToFormat(QImage::Format_RGB32), Rendered());

  // The view's own text, as Ctrl+C copies it, comes back to the same view.
  const QString copied = map_.CopyText();
  ASSERT_TRUE(map_.GoTo("-20,-15,20,30"));
  Settle();
  EXPECT_EQ(map_.View()->Area.South, -15);
  EXPECT_EQ(map_.View()->Area.North, 30);
  ASSERT_TRUE(map_.GoTo(copied.section('\n', 0, 0)));
  Settle();
  EXPECT_EQ(QString::fromStdString(ViewAreaText(map_.View()->Area)), copied.section('\n', 0, 0));

  // What the box cannot take leaves the view and says why.
  const TGeoRect before = map_.View()->Area;
  EXPECT_FALSE(map_.GoTo("91,0"));
  EXPECT_EQ(map_.View()->Area, before);
  EXPECT_EQ(map_.StatusText(), "Go to: a latitude must lie within -90 and 90");
}

TEST_F(MapWindow, CopiesTheViewAndThePointUnderThePointer) {
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  EXPECT_EQ(map_.CopyText(), QString::fromStdString(ViewAreaText(map_.View()->Area)));
  // The centre of a 400 x 300 picture of -40..40, -15..30.
  QMouseEvent move(QEvent::MouseMove, QPointF(200, 150), map_.mapToGlobal(QPointF(200, 150)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&map_, &move);
  EXPECT_EQ(map_.CopyText(), "-40.000000,-15.000000,40.000000,30.000000\n7.500000,0.000000");
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), map_.CopyText());
}

TEST_F(MapWindow, BackAndForwardThroughTheViews) {
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  const TGeoRect first = map_.View()->Area;
  Key(Qt::Key_Plus);
  Settle();
  const TGeoRect second = map_.View()->Area;
  Key(Qt::Key_Right);
  Settle();
  const TGeoRect third = map_.View()->Area;
  Key(Qt::Key_Left, Qt::AltModifier);
  Settle();
  EXPECT_EQ(map_.View()->Area, second);
  Key(Qt::Key_Left, Qt::AltModifier);
  Settle();
  EXPECT_EQ(map_.View()->Area, first);
  EXPECT_FALSE(map_.GoBack());
  Key(Qt::Key_Right, Qt::AltModifier);
  Settle();
  EXPECT_EQ(map_.View()->Area, second);
  // A new move drops the views ahead.
  Key(Qt::Key_Minus);
  Settle();
  EXPECT_FALSE(map_.GoForward());
  EXPECT_NE(map_.View()->Area, third);
}

TEST_F(MapWindow, BookmarksAreKeptForTheNextRun) {
  TempDir dir;
  const std::string file = (dir.Path() / "satview" / "bookmarks").string();
  map_.BookmarksFile = file;
  map_.ShowArea({2.29325, 48.8575, 2.29575, 48.8589});
  map_.show();
  Settle();
  const TGeoRect eiffel = map_.View()->Area;
  ASSERT_TRUE(map_.AddBookmark("  Tour   Eiffel "));
  ASSERT_TRUE(map_.GoTo("-20,-15,20,30"));
  Settle();
  ASSERT_TRUE(map_.AddBookmark("Afrique"));
  const std::vector<TBookmark> kept = ReadBookmarks(file);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].Name, "Tour Eiffel");
  EXPECT_EQ(kept[0].Area, eiffel);

  TMapWindow next;
  next.FillContext = map_.FillContext;
  next.MoveSettleMs = 0;
  next.BookmarksFile = file;
  next.resize(400, 300);
  next.ShowArea({-20, -15, 20, 30});
  next.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !next.Filling() && next.Filled(); }));
  ASSERT_TRUE(next.GoToBookmark(0));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !next.Filling(); }));
  EXPECT_EQ(next.View()->Area, eiffel);
  EXPECT_FALSE(next.GoToBookmark(2));
  EXPECT_TRUE(next.EndFills(10s));

  // A damaged file is neither used nor written over.
  { std::ofstream(file, std::ios::app) << "broken\n"; }
  EXPECT_FALSE(map_.AddBookmark("third"));
  EXPECT_TRUE(map_.StatusText().startsWith(QString::fromStdString("Bookmark: " + file + ":3:")))
      << map_.StatusText().toStdString();
  EXPECT_THROW(ReadBookmarks(file), EBookmarksError);
}

TEST_F(MapWindow, ExportsTheViewAsTheRenderWritesIt) {
  TempDir dir;
  ShowWithTheRendersExporter();
  const QString png = QString::fromStdString((dir.Path() / "view.png").string());
  ASSERT_TRUE(map_.ExportView(png));
  EXPECT_FALSE(map_.ExportView(png)) << "a second export while one runs";
  ASSERT_TRUE(ProcessEventsUntil([&] { return !map_.Exporting(); }));
  EXPECT_TRUE(map_.StatusText().startsWith("Exported " + png + ": level "))
      << map_.StatusText().toStdString();
  QImage written(png);
  ASSERT_FALSE(written.isNull());
  EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32),
            map_.Picture().convertToFormat(QImage::Format_RGB32));

  // A size of its own, and a GeoTIFF.
  const QString tif = QString::fromStdString((dir.Path() / "view.tif").string());
  ASSERT_TRUE(map_.ExportView(tif, 200, 150));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !map_.Exporting(); }));
  EXPECT_TRUE(map_.StatusText().contains(", 200x150 pixels, ")) << map_.StatusText().toStdString();

  // What the render refuses, the export refuses, and nothing is written.
  const struct {
    std::string name;
    std::string reason;
  } refused[] = {{"view.jpg", "needs a file name ending in .png, .tif or .tiff"},
                 {"folder.png", "folder.png"}};
  std::filesystem::create_directories(dir.Path() / "folder.png");
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    const QString output = QString::fromStdString((dir.Path() / r.name).string());
    ASSERT_TRUE(map_.ExportView(output));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !map_.Exporting(); }));
    EXPECT_TRUE(map_.StatusText().startsWith("Export to " + output + " failed: "))
        << map_.StatusText().toStdString();
    EXPECT_TRUE(map_.StatusText().contains(QString::fromStdString(r.reason)))
        << map_.StatusText().toStdString();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "view.jpg"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "folder.png"));
}

// Answers the modal dialogs Ctrl+S opens, one after the other, as a user
// would: each answer gets the dialog on top and says whether it was one.
void AnswerDialogs(std::vector<std::function<bool(QWidget* dialog)>> answers) {
  auto left = std::make_shared<std::vector<std::function<bool(QWidget*)>>>(std::move(answers));
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [left, poll] {
    if (QWidget* dialog = QApplication::activeModalWidget();
        !left->empty() && dialog != nullptr && left->front()(dialog))
      left->erase(left->begin());
    // The last answer given, the poll lets go of itself: nothing is left
    // holding the answers once the timer's copy ends.
    if (left->empty()) {
      *poll = nullptr;
      return;
    }
    QTimer::singleShot(10, *poll);
  };
  QTimer::singleShot(10, *poll);
}

std::function<bool(QWidget*)> SaveAs(const QString& output) {
  return [output](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    if (files == nullptr) return false;
    // Typed into the name box, as a user does.
    auto* name = files->findChild<QLineEdit*>("fileNameEdit");
    if (name == nullptr) return false;
    name->setText(output);
    static_cast<QDialog*>(files)->accept();
    return true;
  };
}

// Types Size into the size box and takes it; Seen gets the text it held.
std::function<bool(QWidget*)> SizeOf(const QString& size, QString* seen, QString* label = nullptr) {
  return [=](QWidget* dialog) {
    auto* input = qobject_cast<QInputDialog*>(dialog);
    if (input == nullptr) return false;
    *seen = input->textValue();
    if (label != nullptr) *label = input->labelText();
    input->setTextValue(size);
    input->accept();
    return true;
  };
}

TEST_F(MapWindow, CtrlSExportsAtTheWindowsSizeOrAtASizeGiven) {
  TempDir dir;
  ShowWithTheRendersExporter();
  const QString own = QString::fromStdString((dir.Path() / "own.png").string());
  QString offered;
  AnswerDialogs({SaveAs(own), SizeOf("400x300", &offered)});
  Key(Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !map_.Exporting(); }));
  EXPECT_EQ(offered, "400x300") << "the window's size is offered";
  QImage written(own);
  ASSERT_FALSE(written.isNull()) << map_.StatusText().toStdString();
  EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32),
            map_.Picture().convertToFormat(QImage::Format_RGB32));

  // A size of its own, after one that cannot be taken: the box asks again,
  // saying why, and the picture is the render's at that size.
  const QString given = QString::fromStdString((dir.Path() / "given.png").string());
  QString retyped;
  QString why;
  AnswerDialogs({SaveAs(given), SizeOf("0x150", &offered), SizeOf("200 x 150", &retyped, &why)});
  Key(Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !map_.Exporting(); }));
  EXPECT_EQ(retyped, "0x150") << "the refused text is kept for mending";
  EXPECT_TRUE(why.contains("two whole numbers from 1 to 100000, got '0x150'")) << why.toStdString();
  QImage sized(given);
  ASSERT_FALSE(sized.isNull()) << map_.StatusText().toStdString();
  EXPECT_EQ(sized.convertToFormat(QImage::Format_RGB32), RenderOf(map_.View()->Area, 200, 150));

  // Cancelled at the size, nothing is written.
  const QString cancelled = QString::fromStdString((dir.Path() / "cancelled.png").string());
  AnswerDialogs({SaveAs(cancelled), [](QWidget* dialog) {
                   auto* input = qobject_cast<QInputDialog*>(dialog);
                   if (input == nullptr) return false;
                   input->reject();
                   return true;
                 }});
  Key(Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(map_.Exporting());
  EXPECT_FALSE(std::filesystem::exists(cancelled.toStdString()));
}

// Zoomed out with "-" as far as it goes, the window shows the whole world:
// the world as a render of its part gives it, neutral grey around it.
TEST_F(MapWindow, ZoomsOutToTheWholeWorldGreyAroundIt) {
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  int steps = 0;
  for (;;) {
    const TGeoRect before = map_.View()->Area;
    Key(Qt::Key_Minus);
    if (map_.View()->Area == before) break;
    ASSERT_LT(++steps, 30);
    Settle();
  }
  const TView view = *map_.View();
  ASSERT_TRUE(ShowsWholeWorld(view.Area));
  const std::optional<TWorldPart> part = WorldPart(view);
  ASSERT_TRUE(part);
  ASSERT_GT(part->Top, 0) << "a wide window shows grey above and below the world";
  const QImage picture = map_.Picture().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(picture.width(), view.Width);
  ASSERT_EQ(picture.height(), view.Height);

  const QImage expected = RenderOf(part->Area, part->Width, part->Height);
  EXPECT_EQ(picture.copy(part->Left, part->Top, expected.width(), expected.height()), expected);
  int grey = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const bool inWorld = x >= part->Left && x < part->Left + expected.width() && y >= part->Top &&
                           y < part->Top + expected.height();
      if (inWorld) continue;
      ++grey;
      ASSERT_EQ(picture.pixel(x, y), kOutsideWorld) << x << "," << y;
    }
  EXPECT_GT(grey, 0);
  EXPECT_TRUE(map_.windowTitle().endsWith(", zoom 0")) << map_.windowTitle().toStdString();
  // Kept as a bookmark, the view is the world it shows, which the file takes.
  TempDir dir;
  map_.BookmarksFile = (dir.Path() / "bookmarks").string();
  ASSERT_TRUE(map_.AddBookmark("world")) << map_.StatusText().toStdString();
  const std::vector<TBookmark> kept = ReadBookmarks(map_.BookmarksFile);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Area, (TGeoRect{kWorldWest, kWorldSouth, kWorldEast, kWorldNorth}));

  // Back in as many steps as it went out, the view is inside the world
  // again and filled whole, as it was.
  for (int i = 0; i < steps; ++i) {
    Key(Qt::Key_Plus);
    Settle();
  }
  EXPECT_FALSE(WorldPart(*map_.View()));
  EXPECT_EQ(map_.Picture().convertToFormat(QImage::Format_RGB32),
            Rendered().convertToFormat(QImage::Format_RGB32));
}

// Panned east with the arrow key past 180 degrees, the map goes on into the
// far west of the world, drawn with the tiles of the wrapped columns; the
// title and Ctrl+C read within -180 and 180, and the go-to box takes the
// copied text back to the same view.
TEST_F(MapWindow, PansAcrossTheAntimeridianAsWebMapsDo) {
  map_.ShowArea({150, -10, 170, 5});
  map_.show();
  Settle();
  const double span = map_.View()->Area.East - map_.View()->Area.West;
  int steps = 0;
  while (map_.View()->Area.East <= kWorldEast) {
    ASSERT_LT(++steps, 20) << "stopped at the antimeridian";
    Key(Qt::Key_Right);
    Settle();
  }
  const TView view = *map_.View();
  EXPECT_DOUBLE_EQ(view.Area.East - view.Area.West, span);
  ASSERT_LT(view.Area.West, kWorldEast);
  const std::optional<TWorldPart> part = WorldPart(view);
  ASSERT_TRUE(part);
  ASSERT_TRUE(part->Wraps);

  const QImage picture = map_.Picture().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(picture, RenderOf(view.Area, view.Width, view.Height, true));
  // Nothing left white east of 180.
  const int east = static_cast<int>((view.Area.East - 180) / (view.Area.East - view.Area.West) * view.Width);
  ASSERT_GT(east, 1);
  EXPECT_NE(picture.pixel(view.Width - 1, view.Height / 2), qRgb(255, 255, 255));

  const std::string text = ViewAreaText(view.Area);
  const double west = std::stod(text);
  const double eastText = std::stod(text.substr(text.find(',', text.find(',') + 1) + 1));
  EXPECT_GT(west, eastText) << text;
  EXPECT_LE(west, 180);
  EXPECT_GE(eastText, -180);
  EXPECT_TRUE(map_.windowTitle().contains(QString::fromStdString(text))) << map_.windowTitle().toStdString();
  Key(Qt::Key_C, Qt::ControlModifier);
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.startsWith(QString::fromStdString(text))) << copied.toStdString();

  // The bookmarks file keeps areas with West < East: such a view is
  // refused, saying why, and nothing is written.
  TempDir dir;
  map_.BookmarksFile = (dir.Path() / "bookmarks").string();
  EXPECT_FALSE(map_.AddBookmark("across"));
  EXPECT_TRUE(map_.StatusText().contains("across longitude 180")) << map_.StatusText().toStdString();
  EXPECT_FALSE(std::filesystem::exists(map_.BookmarksFile));

  // Elsewhere, then back through the copied text.
  ASSERT_TRUE(map_.GoTo("10,20,4"));
  Settle();
  ASSERT_TRUE(map_.GoTo(copied.section('\n', 0, 0)));
  Settle();
  EXPECT_EQ(ViewAreaText(map_.View()->Area), text);
  // The text's 6 decimals move the area a little: the render of that area.
  EXPECT_EQ(map_.Picture().convertToFormat(QImage::Format_RGB32),
            RenderOf(map_.View()->Area, map_.View()->Width, map_.View()->Height, true));
}

TEST_F(MapWindow, TheStatusLineSaysWhoAFillWaitsOnAndForHowLong) {
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  THungTiles hung;
  map_.FillContext.Stack = &hung.Stack();
  auto now = std::chrono::steady_clock::now();
  map_.Clock = [&now] { return now; };
  map_.Peer = "proxy 127.0.0.1:3128";
  Key(Qt::Key_Plus);
  ASSERT_TRUE(ProcessEventsUntil([&] { return map_.StatusText().startsWith("0 of "); }));
  const QString counted = map_.StatusText();
  now += std::chrono::seconds(1);
  map_.ShowWaiting();
  EXPECT_EQ(map_.StatusText(), counted) << "a second without a tile is no wait yet";
  now += std::chrono::seconds(11);
  map_.ShowWaiting();
  EXPECT_EQ(map_.StatusText(), counted + ", waiting for proxy 127.0.0.1:3128, 12 s");
  // Esc ends the wait; the line says where it stopped.
  Key(Qt::Key_Escape);
  EXPECT_TRUE(map_.StatusText().startsWith("Stopped at 0 of ")) << map_.StatusText().toStdString();
  EXPECT_TRUE(map_.EndFills(10s));
}

TEST_F(MapWindow, TheAttributionIsAlwaysOnTheMap) {
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  // Where nothing is drawn over the map, the widget shows the picture as it is.
  const auto corner = [&] {
    const QImage shown = map_.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = map_.Picture().convertToFormat(QImage::Format_RGB32);
    const QRect rect(map_.width() - 60, map_.height() - 20, 54, 14);
    return shown.copy(rect) == picture.copy(rect);
  };
  EXPECT_TRUE(corner());
  map_.Attribution = QString::fromUtf8(
      "Imagery Â© a maker of tiles, wrapped when it is longer than half "
      "the window is wide");
  map_.update();
  EXPECT_FALSE(corner());
}

TEST_F(MapWindow, OpensAFolderOfTilesAsItsSource) {
  TempDir dir;
  const std::filesystem::path folder = dir.Path() / "tiles";
  for (int z = 0; z <= 4; ++z)
    for (int x = 0; x < (1 << z); ++x)
      for (int y = 0; y < (1 << z); ++y) {
        std::filesystem::create_directories(folder / std::to_string(z) / std::to_string(x));
        std::ofstream(folder / std::to_string(z) / std::to_string(x) / (std::to_string(y) + ".jpg"),
                      std::ios::binary)
            << EncodeTile([z, x, y](int i, int j) {
                 return 0xFF000000u | (static_cast<uint32_t>(z * 50) << 16) |
                        (static_cast<uint32_t>(x * 30 + i / 4) << 8) | static_cast<uint32_t>(y * 30 + j / 4);
               });
      }
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  const QImage keyed = map_.Picture().convertToFormat(QImage::Format_RGB32);

  // What cannot be opened leaves the source as it was and says why.
  std::filesystem::create_directories(dir.Path() / "empty");
  EXPECT_FALSE(map_.OpenLocal(QString::fromStdString((dir.Path() / "empty").string())));
  EXPECT_TRUE(map_.StatusText().endsWith("holds no {z}/{x}/{y} tiles")) << map_.StatusText().toStdString();
  EXPECT_FALSE(map_.OpenLocal(QString::fromStdString((dir.Path() / "none.mbtiles").string())));
  EXPECT_TRUE(map_.StatusText().startsWith("Source: ")) << map_.StatusText().toStdString();

  map_.FillContext.Stack = nullptr;
  ASSERT_TRUE(map_.OpenLocal(QString::fromStdString(folder.string())));
  Settle();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !map_.Filling(); }));
  TSettings settings = GetSettings();
  settings.TileUrl =
      ParseSettingsText("TileUrl=file://" + folder.string() + "/{z}/{x}/{y}.jpg", "test").Settings.TileUrl;
  TTileStack stack(settings, ResolveFillSettings(settings, {}, ProcessEnvironment));
  TFillContext context;
  context.Stack = &stack;
  context.Pause = [](unsigned) {};
  TBitmap bitmap;
  bitmap.SetWidth(map_.width());
  bitmap.SetHeight(map_.height());
  ShowGeoRect(bitmap, map_.View()->Area, context);
  const QImage shown = map_.Picture().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown, ToQImage(bitmap));
  EXPECT_NE(shown, keyed);
}

TEST_F(MapWindow, KeepsTheViewOfflineThroughTheCachesSeed) {
  map_.Seeder = [](const TGeoRect& area, int minZoom, int maxZoom, TTileStack& stack,
                   const std::function<void(const std::string&)>& progress, std::stop_token stop) {
    return SeedView(area, minZoom, maxZoom, stack, 0, progress, stop);
  };
  map_.ShowArea({-20, -15, 20, 30});
  map_.show();
  Settle();
  // The test's tiles are not cached: nothing to keep.
  ASSERT_TRUE(map_.KeepOffline(2, 3));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !map_.Exporting(); }));
  EXPECT_EQ(map_.StatusText().toStdString(),
            "Keeping the view offline failed: the tiles are not cached (a local source, or Cache=off); "
            "nothing to seed.");
  EXPECT_FALSE(map_.KeepOffline(4, 3));
  EXPECT_EQ(map_.StatusText(), "Keep offline: the zooms are A-B with 0 <= A <= B <= 20");

#ifdef SATVIEW_TILESERVER
  TempDir dir;
  TileServerProcess server(SATVIEW_TILESERVER);
  TSettings settings;
  settings.TileServerHost = server.HostPort();
  settings.Cache = (dir.Path() / "cache").string();
  TTileStack cached(settings, ResolveFillSettings(settings, {}, ProcessEnvironment));
  map_.FillContext.Stack = &cached;
  // -40..40, -15..30: 2 x 2 tiles at zoom 2 and at zoom 3.
  ASSERT_TRUE(map_.KeepOffline(2, 3));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !map_.Exporting(); }));
  EXPECT_TRUE(map_.StatusText().startsWith(
      "Kept the view offline at zooms 2-3: 8 of 8 tiles: 0 fresh in the cache, 8 requested ("))
      << map_.StatusText().toStdString();
  EXPECT_TRUE(map_.StatusText().endsWith("), 0 missing")) << map_.StatusText().toStdString();
  ASSERT_TRUE(map_.KeepOffline(2, 3));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !map_.Exporting(); }));
  EXPECT_TRUE(
      map_.StatusText().startsWith("Kept the view offline at zooms 2-3: 8 of 8 tiles: 8 fresh in the cache"))
      << map_.StatusText().toStdString();
  map_.FillContext.Stack = &tiles_.Stack();
#endif
}

}  // namespace
}  // namespace satview::test
