/*
 * Shows the map picture and turns keys, mouse, dialogs, history and bookmarks into new areas for
 * it. A new area goes through MoveTo, which keeps the present screen as a base, cancels the fill
 * in flight and starts settle_; its timeout starts a background fill. The fill's updates arrive in
 * FillUpdated, and the last one replaces picture_ and drops screen_, so painting uses screen_
 * while it is set and picture_ otherwise. Exports and offline seeding run one at a time on a
 * detached thread, which reports through a TExportRun polled by a timer.
 */
#include "Unit1/MapWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>

#include "Unit1/BitmapImage.h"
#include "Unit1/ErrorReport.h"
#include "base/Errors.h"
#include "fetch/stack/TileStack.h"
#include "platform/Graphics.h"
#include "render/AreaFill.h"
#include "settings/Settings.h"
#include "tiles/TileId.h"
#include "view/Bookmarks.h"
#include "view/ExportSize.h"
#include "view/GoToText.h"
#include "view/MapViewport.h"
#include "view/ScaleBar.h"

namespace satview {

// What the thread of an export or a seed shares with the window: the thread
// writes, the window reads on a timer. The thread holds it (and the tiles'
// stack) alive, never the window.
struct TMapWindow::TExportRun {
  // Guards Line, Done, Summary and Error. Running, Failing and Succeeded are set before the thread
  // starts and only read after that, so they are used without it.
  std::mutex Mutex;
  std::string Line;  // the progress so far, empty before the first tile
  // Set under the same lock as Summary and Error, so whoever sees it true finds both in place.
  bool Done = false;
  std::string Summary;
  // Empty when the work returned normally; PollExport chooses between success and failure by it.
  std::string Error;
  // Signalled once Done is true; EndFills waits on it.
  std::condition_variable Ended;
  // Has its own synchronisation, so Escape, EndFills and the destructor request a stop without
  // taking Mutex.
  std::stop_source Stop;
  // What the status line says while it runs, before its failure, and before
  // its summary.
  std::string Running;
  std::string Failing;
  std::string Succeeded;
};

namespace {

// Room around the status line's text, in the widget's own pixels.
constexpr int kStatusMargin = 6;
// The longest the scale bar may be, in the widget's own pixels.
constexpr double kScaleBarMax = 120;

}  // namespace

TMapWindow::TMapWindow(QWidget* parent) : QWidget(parent), picture_(std::make_unique<TBitmap>()) {
  setWindowTitle(QString::fromStdString(MapTitle(nullptr)));
  // Without tracking, Qt reports mouse moves only while a button is held, and CopyText would not
  // know the point under the pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(64, 64);
  // Starting a running timer begins its delay anew, so a quick series of moves ends in one fill,
  // after the last of them.
  settle_.setSingleShot(true);
  connect(&settle_, &QTimer::timeout, this, [this] { Report([&] { StartBackgroundFill(); }); });
  resized_.setSingleShot(true);
  // The delay has already passed when this fires, so the move itself is made with none.
  connect(&resized_, &QTimer::timeout, this, [this] {
    Report([&] {
      if (view_) MoveTo(ResizedArea(*view_, DeviceWidth(), DeviceHeight()), 0);
    });
  });
  background_.OnUpdate = [this](TFillUpdate& update) { FillUpdated(update); };
  // Looks once a second; ShowWaiting stays silent until a fill has gone two seconds without a
  // report.
  waiting_.setInterval(1000);
  connect(&waiting_, &QTimer::timeout, this, [this] { ShowWaiting(); });
  exportPoll_.setInterval(100);
  connect(&exportPoll_, &QTimer::timeout, this, [this] { PollExport(); });
}

// Asks the threads to stop but does not wait for them. They hold the run and the window's own
// stack themselves; a stack given in FillContext is passed on as a bare pointer, so it has to
// outlive them, which EndFills can wait for.
TMapWindow::~TMapWindow() {
  background_.Cancel();
  if (export_) export_->Stop.request_stop();
}

// The widget's width in the screen's pixels, rounded: 801 at a ratio of 1.25 is 1001.25 and gives
// 1001.
int32_t TMapWindow::DeviceWidth() const {
  return static_cast<int32_t>(std::lround(width() * devicePixelRatioF()));
}

int32_t TMapWindow::DeviceHeight() const {
  return static_cast<int32_t>(std::lround(height() * devicePixelRatioF()));
}

QPointF TMapWindow::DevicePoint(QPointF logical) const { return logical * devicePixelRatioF(); }

// Qt does not support exceptions leaving an event handler, so the handlers and timers run work
// that may throw through here, where it ends in a message box.
void TMapWindow::Report(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    ShowException(error.what());
  }
}

// While the window is hidden or has no size there is nothing to fit to: the area waits in
// pendingArea_, where a later call replaces it, until showEvent takes it up.
void TMapWindow::ShowArea(const TGeoRect& Area) {
  if (!isVisible() || DeviceWidth() < 1 || DeviceHeight() < 1) {
    pendingArea_ = Area;
    return;
  }
  pendingArea_.reset();
  MoveTo(FitAreaToWindow(Area, DeviceWidth(), DeviceHeight()), 0);
}

// A move still settling and a resize not yet applied count as filling, so a caller that polls this
// sees no gap between a move and the start of its fill.
bool TMapWindow::Filling() const { return background_.Busy() || settle_.isActive() || resized_.isActive(); }

// Stops everything and blocks the calling thread until the threads have ended or Wait is over;
// true when none is left.
bool TMapWindow::EndFills(std::chrono::milliseconds Wait) {
  settle_.stop();
  resized_.stop();
  background_.Cancel();
  // One deadline for both waits: of 500 ms, an export that takes 300 to stop leaves 200 for the
  // fills.
  const auto until = std::chrono::steady_clock::now() + Wait;
  bool exportEnded = true;
  if (export_) {
    export_->Stop.request_stop();
    std::unique_lock lock(export_->Mutex);
    // The condition is tested before waiting as well, so a run that ended earlier costs no time
    // here.
    exportEnded = export_->Ended.wait_until(lock, until, [&] { return export_->Done; });
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  // The fills are waited for first in the expression, so that an export that did not end cannot
  // skip it. A deadline already past becomes a wait of zero instead of a negative one.
  return background_.WaitForThreads(std::max(left, std::chrono::milliseconds(0))) && exportEnded;
}

// Starts an export of the present view in the background; false when a run is under way or there
// is no view or no Exporter. A width or height of zero or less stands for the window's own.
bool TMapWindow::ExportView(const QString& Output, int32_t Width, int32_t Height) {
  if (export_ || !view_ || !Exporter) return false;
  TMapExport job{view_->Area, Width > 0 ? Width : DeviceWidth(), Height > 0 ? Height : DeviceHeight(),
                 Output.toStdString()};
  auto run = std::make_shared<TExportRun>();
  run->Running = "Exporting to " + job.Output;
  run->Failing = "Export to " + job.Output;
  run->Succeeded = "Exported " + job.Output;
  TFillContext context = FillContext;
  std::shared_ptr<TTileStack> keep;
  // With no stack given, the export uses the window's. The work captures keep, so the stack lives
  // until the thread is done even if the window or its source changes meanwhile.
  if (context.Stack == nullptr) {
    keep = WindowStack();
    context.Stack = keep.get();
  }
  context.Stop = run->Stop.get_token();
  // Called during the work, on the export's thread. It captures the run and a copy of the first
  // observer, never the window, and calls that observer outside the lock.
  context.Observer = [run, first = FillContext.Observer](const TFillProgress& progress) {
    if (first) first(progress);
    {
      std::lock_guard lock(run->Mutex);
      run->Line = FillProgressText(progress);
    }
    // Thrown through the fill, as a cancelled background fill is: the
    // export then ends without writing, the old file left as it was.
    if (run->Stop.stop_requested()) throw Exception("the export was cancelled");
  };
  StartRun(run, [job, context, keep, exporter = Exporter] { return exporter(job, context); });
  return true;
}

// Runs work on a thread of its own and makes run the current one. What work returns becomes the
// summary, and the text of an exception becomes the error. The lock is taken only after the work,
// so polling is not held up by it.
void TMapWindow::StartRun(std::shared_ptr<TExportRun> run, std::function<std::string()> work) {
  std::thread([run, work = std::move(work)] {
    std::string summary;
    std::string error;
    try {
      summary = work();
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::lock_guard lock(run->Mutex);
    run->Summary = std::move(summary);
    run->Error = std::move(error);
    run->Done = true;
    run->Ended.notify_all();
  }).detach();
  // The thread may have ended by now. Nothing is missed, since Done stays set in the run until the
  // next poll reads it.
  export_ = std::move(run);
  ShowStatus(QString::fromStdString(export_->Running));
  exportPoll_.start();
}

// Starts seeding the view's tiles for the given zooms, on the same kind of run as an export, so
// the two exclude each other. Zooms out of range are refused with a message, the other refusals
// silently.
bool TMapWindow::KeepOffline(int MinZoom, int MaxZoom) {
  if (export_ || !view_ || !Seeder) return false;
  if (MinZoom < 0 || MaxZoom > 20 || MinZoom > MaxZoom) {
    ShowStatus(QStringLiteral("Keep offline: the zooms are A-B with 0 <= A <= B <= 20"));
    return false;
  }
  std::shared_ptr<TTileStack> keep;
  TTileStack* stack = FillContext.Stack;
  if (stack == nullptr) {
    keep = WindowStack();
    stack = keep.get();
  }
  auto run = std::make_shared<TExportRun>();
  // MinZoom 5 and MaxZoom 7 give "zooms 5-7"; two equal ones, 5 and 5, give "zoom 5".
  const std::string zooms = MinZoom == MaxZoom
                                ? "zoom " + std::to_string(MinZoom)
                                : "zooms " + std::to_string(MinZoom) + "-" + std::to_string(MaxZoom);
  run->Running = "Keeping the view offline at " + zooms;
  run->Failing = "Keeping the view offline";
  run->Succeeded = "Kept the view offline at " + zooms;
  StartRun(run, [run, area = view_->Area, MinZoom, MaxZoom, stack, keep, seeder = Seeder] {
    std::string summary = seeder(
        area, MinZoom, MaxZoom, *stack,
        [run](const std::string& line) {
          std::lock_guard lock(run->Mutex);
          run->Line = line;
        },
        run->Stop.get_token());
    // A seeder that returns normally after a stop would otherwise be reported as having kept the
    // view; the exception makes PollExport say it was cancelled.
    if (run->Stop.stop_requested()) throw Exception("cancelled");
    return summary;
  });
  return true;
}

void TMapWindow::AskKeepOffline() {
  if (!view_ || export_) return;
  const int zoom = DepthOfLevel(ViewLevel(*view_, SourceInfo()));
  bool ok = false;
  // Suggests the view's own zoom and two more, capped at 20: at zoom 12 the field holds 12-14, at
  // 19 it holds 19-20.
  const QString text = QInputDialog::getText(
      this, QStringLiteral("Keep this view offline"), QStringLiteral("Zooms to keep in the cache, A-B"),
      QLineEdit::Normal, QStringLiteral("%1-%2").arg(zoom).arg(std::min(20, zoom + 2)), &ok);
  if (!ok) return;
  const QStringList parts = text.trimmed().split('-');
  // A single number means one zoom: "12" has no second part to parse, so last starts true and both
  // ends are 12. "12-" splits into "12" and an empty part, which toInt refuses.
  bool first = false;
  bool last = parts.size() == 1;
  const int from = parts.value(0).trimmed().toInt(&first);
  const int to = parts.size() == 2 ? parts.value(1).trimmed().toInt(&last) : from;
  if (!first || !last || parts.size() > 2) {
    ShowStatus(QStringLiteral("Keep offline: the zooms are A-B with 0 <= A <= B <= 20"));
    return;
  }
  KeepOffline(from, to);
}

// Brings the run's state to the status line. The first poll that finds it done also lets go of the
// run, which makes room for the next export or seed.
void TMapWindow::PollExport() {
  if (!export_) return;
  std::unique_lock lock(export_->Mutex);
  if (!export_->Done) {
    if (!export_->Line.empty()) ShowStatus(QString::fromStdString(export_->Running + ": " + export_->Line));
    return;
  }
  // A stop alone does not make a run cancelled: one that finished before noticing the request has
  // no error and is reported as a success.
  const bool stopped = export_->Stop.stop_requested();
  const std::string line = !export_->Error.empty()
                               ? (stopped ? export_->Failing + " cancelled"
                                          : export_->Failing + " failed: " + ErrorText(export_->Error))
                               : export_->Succeeded + ": " + export_->Summary;
  const QString text = QString::fromStdString(line);
  // The lock has to be released before the reset: the thread may already have dropped its share,
  // and the run would then be destroyed with its mutex still locked.
  lock.unlock();
  export_.reset();
  exportPoll_.stop();
  ShowStatus(text);
}

// Asks for a file and then a size, and starts the export. Cancelling either dialog ends it with
// nothing started.
void TMapWindow::AskExport() {
  if (!view_ || export_) return;
  const QString output =
      QFileDialog::getSaveFileName(this, QStringLiteral("Export the view"), QStringLiteral("satview.png"),
                                   QStringLiteral("PNG picture (*.png);;GeoTIFF (*.tif *.tiff)"), nullptr,
                                   QFileDialog::DontUseNativeDialog);
  if (output.isEmpty()) return;
  // The window's own size unless the user gives another; a size that cannot
  // be taken is asked again with the reason, never exported at some guess.
  QString text = QString::fromStdString(ExportSizeText({DeviceWidth(), DeviceHeight()}));
  QString prompt = QStringLiteral("Size in pixels, W x H");
  for (;;) {
    bool ok = false;
    // The user's last entry is offered again, so a refused size can be corrected instead of typed
    // anew.
    text = QInputDialog::getText(this, QStringLiteral("Export size"), prompt, QLineEdit::Normal, text, &ok);
    if (!ok) return;
    try {
      const TExportSize size = ParseExportSize(text.toStdString());
      // The dialogs run event loops of their own, in which the view or a run may have changed;
      // ExportView checks both again.
      ExportView(output, size.Width, size.Height);
      return;
    } catch (const EExportSize& error) {
      prompt = QStringLiteral("Size in pixels, W x H (") + QString::fromStdString(error.what()) + ')';
    }
  }
}

void TMapWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window may be shown many times; watchingScreen_ keeps the connection to its handle from
  // being made again on each show.
  if (QWindow* window = windowHandle(); window != nullptr && !watchingScreen_) {
    // A screen of another device pixel ratio needs a picture of its own.
    watchingScreen_ = true;
    connect(window, &QWindow::screenChanged, this, [this] {
      if (view_) resized_.start(0);
    });
  }
  if (!pendingArea_) return;
  // Queued, so that the window has its final size before the first fill.
  QTimer::singleShot(0, this, [this] {
    Report([&] {
      // Tested again because another ShowArea may have used up or replaced the area since this was
      // queued.
      if (pendingArea_) ShowArea(*pendingArea_);
    });
  });
}

void TMapWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!view_) return;
  // The picture stays where it is until the size settles; then the same
  // centre and scale fill the new size.
  settle_.stop();
  // A pending fill is stopped above, as it would be for the old size. Nothing is lost by that: the
  // move made at this timeout starts settle_ again.
  resized_.start(MoveSettleMs);
}

// Ends the fill but not an export or seed, which goes on after the window is closed.
void TMapWindow::closeEvent(QCloseEvent* event) {
  StopBackgroundFill();
  QWidget::closeEvent(event);
}

// An empty area is a move that was refused: the view and the fill in flight are left alone.
void TMapWindow::Navigate(const std::optional<TGeoRect>& area, int delayMs) {
  if (area) MoveTo(*area, delayMs);
}

// Makes area the view at once and its fill due after delayMs. The order matters: the old screen is
// captured first, while view_, screen_ and picture_ still belong together.
void TMapWindow::MoveTo(const TGeoRect& area, int delayMs) {
  // What is on screen stays, moved to where the new view shows it, until the
  // new tiles cover it; the fill in flight belongs to a view no longer wanted.
  QImage shown = ScreenImage();
  // Kept beside the image, since PaintMapScreen needs the view the base was made for to place it
  // in the new one.
  const std::optional<TView> shownView = view_;
  background_.Cancel();
  // A resize still pending is settled by this move, which already uses the window's present size.
  resized_.stop();
  screen_ = TMapScreen{};
  if (shownView && !shown.isNull()) {
    screen_->Base = std::move(shown);
    screen_->BaseView = *shownView;
  }
  const TPictureSize size = FitToArea(DeviceWidth(), DeviceHeight(), area);
  view_ = TView{area, size.Width, size.Height};
  // The old fill's count must not appear in the new one's waiting or stopped message.
  progress_.reset();
  ShowStatus({});
  setCursor(Qt::BusyCursor);
  // Jumps and drags pass 0; keys and the wheel pass MoveSettleMs, because they tend to come in
  // series and each one restarts the delay.
  settle_.start(delayMs);
  ShowTitle();
  update();
}

// Fills the present view: chooses the bitmap to start from, the area and the stack, and hands them
// to background_, which works on a copy. It runs when settle_ fires.
void TMapWindow::StartBackgroundFill() {
  if (!view_) return;
  // A view the user stayed on long enough for its fill is one to come back to.
  history_.Push(view_->Area);
  TBitmap start;
  TGeoRect area = view_->Area;
  // A view past the world's edges is filled only where the world is; the
  // rest is drawn in the neutral colour around it.
  part_ = WorldPart(*view_);
  // The bitmap has the size of the world's part, not of the view, so what comes back is in the
  // part's coordinates until FillUpdated moves it by part_->Left and part_->Top.
  if (part_) {
    start.SetWidth(part_->Width);
    start.SetHeight(part_->Height);
    area = part_->Area;
  } else {
    // With no such part the fill starts from the last picture, resized to the window. The size it
    // leaves may differ, and FillUpdated takes that over into the view.
    CopyPicture(*picture_, start);
    start.SetWidth(DeviceWidth());
    start.SetHeight(DeviceHeight());
  }
  TFillContext context = FillContext;
  std::shared_ptr<TTileStack> own;
  if (context.Stack == nullptr) {
    own = WindowStack();
    context.Stack = own.get();
  }
  context.WrapColumns = part_ && part_->Wraps;
  background_.Start(start, area, context, std::move(own));
  // Counting starts with the fill, so a slow first tile is reported as well.
  lastTile_ = Clock();
  waiting_.start();
}

// Tells the user that a fill is still waiting when no tile has been reported for a while. It stops
// its own timer once no fill is in flight.
void TMapWindow::ShowWaiting() {
  if (!background_.Busy()) {
    waiting_.stop();
    return;
  }
  // Whole seconds, cut off: 1.9 seconds count as 1 and show nothing yet.
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock() - lastTile_);
  if (waited < std::chrono::seconds(2)) return;
  ShowStatus(
      QString::fromStdString(WaitingText(progress_ ? FillProgressText(*progress_) : "", Peer, waited)));
}

// Built on first use and then shared by fills, exports and seeds. After UseSettings replaces it,
// threads that hold the former stack keep that one alive until they end.
std::shared_ptr<TTileStack> TMapWindow::WindowStack() {
  if (!stack_) {
    const TSettings& settings = GetSettings();
    stack_ = std::make_shared<TTileStack>(settings, ResolveFillSettings(settings, {}, ProcessEnvironment));
  }
  return stack_;
}

// Abandons the fill and any move or resize still pending. screen_ stays, so the tiles drawn so far
// remain visible over the old picture.
void TMapWindow::StopBackgroundFill() {
  // Asked before the cancel, which clears it. A move that was still settling had no fill to stop
  // and leaves the status as it is.
  const bool running = background_.Busy();
  settle_.stop();
  resized_.stop();
  background_.Cancel();
  unsetCursor();
  if (running)
    ShowStatus(progress_ ? QString::fromStdString("Stopped at " + FillProgressText(*progress_))
                         : QStringLiteral("Stopped"));
}

// Takes one update from the background fill, which may carry many reports, a picture, the end, or
// all of these. Pictures on the way go to screen_; the final one goes to picture_ and ends the use
// of screen_.
void TMapWindow::FillUpdated(TFillUpdate& news) {
  for (const TFillProgress& progress : news.Progress) progress_ = progress;
  // Any report shows the fill is alive, so the wait is counted from here again.
  if (!news.Progress.empty()) lastTile_ = Clock();
  if (news.Done) waiting_.stop();
  if (progress_ && !news.Done) ShowStatus(QString::fromStdString(FillProgressText(*progress_)));
  if (!news.Picture.isNull() && screen_) {
    if (part_ && view_) {
      // The world's part in its place, and around it the neutral colour,
      // which needs no tiles and shows at once.
      QImage whole(view_->Width, view_->Height, QImage::Format_RGB32);
      whole.fill(QColor::fromRgb(kOutsideWorld));
      QPainter(&whole).drawImage(QPoint(part_->Left, part_->Top), news.Picture);
      const QRect world(part_->Left, part_->Top, news.Picture.width(), news.Picture.height());
      screen_->Tiles = std::move(whole);
      // The surroundings count as drawn from the first picture on, and the fill's region is moved
      // from the part's coordinates to the view's: with the part at 100,50 a tile drawn at 0,0
      // shows at 100,50.
      screen_->Drawn = (QRegion(0, 0, view_->Width, view_->Height) - QRegion(world)) +
                       news.Drawn.translated(part_->Left, part_->Top);
    } else {
      screen_->Tiles = std::move(news.Picture);
      screen_->Drawn = news.Drawn;
    }
    update();
  }
  // What follows is for the last update only.
  if (!news.Done) return;

  if (news.Final && part_ && view_) {
    TBitmap whole;
    whole.SetWidth(view_->Width);
    whole.SetHeight(view_->Height);
    // The neutral colour goes in first, and the world's part is drawn over it.
    for (int32_t y = 0; y < whole.Height(); ++y) std::fill_n(whole.ScanLine(y), whole.Width(), kOutsideWorld);
    news.Final->DrawOnto(whole, part_->Left, part_->Top);
    CopyPicture(whole, *picture_);
  } else if (news.Final) {
    CopyPicture(*news.Final, *picture_);
  }
  // From here on paintEvent and ScreenImage use picture_, which is complete at this point.
  screen_.reset();
  unsetCursor();
  // The finished picture's size is taken into the view, because points are converted to longitude
  // and latitude by the view's width and height and have to match what is painted.
  if (!picture_->Empty() && view_) {
    view_->Width = picture_->Width();
    view_->Height = picture_->Height();
    filled_ = view_;
  }
  QString missing;
  for (const std::string& line : news.Missing) {
    std::fprintf(stderr, "satview: %s\n", line.c_str());
    if (!missing.isEmpty()) missing += '\n';
    missing += QString::fromStdString(line);
  }
  // With nothing missing the text is empty, which clears the last progress line.
  ShowStatus(missing);
  ShowTitle();
  update();
  // Comes last because the message box is modal: the window behind it already shows the result,
  // and its state is settled should events arrive meanwhile.
  if (news.Failed) ShowException(news.Error);
}

void TMapWindow::ShowStatus(const QString& text) {
  // An unchanged text costs no repaint, which matters as the timers and the fill send the same
  // line again and again.
  if (text == status_) return;
  status_ = text;
  // The painted line is wrapped to the window's width; the tooltip keeps it
  // whole however narrow the window is.
  setToolTip(status_);
  update();
}

void TMapWindow::ShowTitle() {
  const TView* view = view_ ? &*view_ : nullptr;
  setWindowTitle(QString::fromStdString(MapTitle(view, SourceInfo())));
}

TTileSourceInfo TMapWindow::SourceInfo() const {
  // The same order in which a fill chooses its stack, so the title and zoom describe the source
  // the tiles come from.
  if (FillContext.Stack != nullptr) return FillContext.Stack->Info();
  if (stack_) return stack_->Info();
  // Before the first fill builds the window's stack: what it will be built from.
  return TileSourceInfoOf(GetSettings());
}

// What the window shows of the map, in device pixels and without the status, scale or attribution.
// MoveTo uses it as the base of the next screen; it is a null image without a view.
QImage TMapWindow::ScreenImage() const {
  if (!view_ || view_->Width < 1 || view_->Height < 1) return QImage();
  if (!screen_) return ToQImage(*picture_);
  // Places that neither base nor tiles cover stay transparent, so when this image becomes a base
  // the window's background shows through there.
  QImage image(view_->Width, view_->Height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintMapScreen(painter, *view_, *screen_);
  return image;
}

QImage TMapWindow::Picture() const { return ScreenImage(); }

void TMapWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.save();
  // The picture is in device pixels: one of its pixels is one of the screen's.
  painter.scale(1 / devicePixelRatioF(), 1 / devicePixelRatioF());
  // Applied after the scaling, so the drag offset is in device pixels, as the mouse handlers keep
  // it.
  painter.translate(dragBy_);
  if (screen_ && view_) {
    PaintMapScreen(painter, *view_, *screen_);
  } else if (!picture_->Empty()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QPoint(0, 0), ToQImage(*picture_));
  }
  // The overlays below are laid out in the widget's own pixels and do not move with a drag.
  painter.restore();

  PaintScale(painter);
  PaintAttribution(painter);
  if (!status_.isEmpty()) {
    const QRect room = StatusRoom();
    const int flags = Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap;
    // Measured with the same rectangle and flags as the drawing below, so the pale box fits the
    // wrapped text.
    QRect used = painter.boundingRect(room, flags, status_);
    used.adjust(-kStatusMargin / 2, -kStatusMargin / 2, kStatusMargin / 2, kStatusMargin / 2);
    painter.fillRect(used, QColor(255, 255, 255, 210));
    painter.setPen(Qt::black);
    painter.drawText(room, flags, status_);
  }
}

void TMapWindow::PaintAttribution(QPainter& painter) {
  if (Attribution.isEmpty()) return;
  // Up to half the window's width, wrapped over as many lines as it needs:
  // the attribution is never cut.
  const int room = std::max(80, width() / 2);
  const int flags = Qt::AlignRight | Qt::AlignBottom | Qt::TextWordWrap;
  // In a window 300 wide the room is 150 and starts at 300 - 6 - 150 = 144, leaving the margin of
  // 6 on the right.
  const QRect area(width() - kStatusMargin - room, kStatusMargin, room, height() - 2 * kStatusMargin);
  QRect used = painter.boundingRect(area, flags, Attribution);
  used.adjust(-3, -2, 3, 2);
  painter.fillRect(used, QColor(255, 255, 255, 210));
  painter.setPen(Qt::black);
  painter.drawText(area, flags, Attribution);
}

QRect TMapWindow::StatusRoom() const {
  // Above the scale bar's line, and left of the attribution, so that none
  // hides another.
  const int right = Attribution.isEmpty() ? kStatusMargin : kStatusMargin + std::max(80, width() / 2);
  // With a font 13 pixels high the room ends 6 + 13 + 12 = 31 pixels above the window's bottom.
  return rect().adjusted(kStatusMargin, kStatusMargin, -right,
                         -kStatusMargin - fontMetrics().height() - 2 * kStatusMargin);
}

void TMapWindow::PaintScale(QPainter& painter) {
  if (!view_) return;
  const double dpr = devicePixelRatioF();
  // The view is in device pixels, so the limit is converted to them and the resulting bar back
  // again: at a ratio of 2 the limit is 240, and a bar of 200 is painted 100 wide.
  const TScaleBar bar = ScaleBarFor(*view_, kScaleBarMax * dpr);
  const QString zoom = QStringLiteral("zoom %1").arg(DepthOfLevel(ViewLevel(*view_, SourceInfo())));
  const QString text =
      bar.Pixels > 0 ? QString::fromStdString(bar.Label) + QStringLiteral("   ") + zoom : zoom;
  const int line = fontMetrics().height();
  const int bottom = height() - kStatusMargin;
  const int barWidth = static_cast<int>(std::lround(bar.Pixels / dpr));
  const int textWidth = fontMetrics().horizontalAdvance(text);
  painter.fillRect(QRect(kStatusMargin - 3, bottom - line - 6, std::max(barWidth, textWidth) + 6, line + 9),
                   QColor(255, 255, 255, 210));
  painter.setPen(Qt::black);
  painter.drawText(QPoint(kStatusMargin, bottom - 6 - fontMetrics().descent()), text);
  if (barWidth > 0) {
    painter.fillRect(QRect(kStatusMargin, bottom - 3, barWidth, 2), Qt::black);
    painter.fillRect(QRect(kStatusMargin, bottom - 7, 1, 6), Qt::black);
    // The end mark lies inside the bar: one 100 wide that starts at 6 has its last pixel, and the
    // mark, at 105.
    painter.fillRect(QRect(kStatusMargin + barWidth - 1, bottom - 7, 1, 6), Qt::black);
  }
}

void TMapWindow::mousePressEvent(QMouseEvent* event) {
  const QPointF at = DevicePoint(event->position());
  // dragFrom_ being set is what marks a drag for the move and release handlers, so a press beside
  // the picture starts none.
  if (event->button() == Qt::LeftButton && view_ && OnPicture(*view_, at.x(), at.y())) dragFrom_ = at;
}

void TMapWindow::mouseMoveEvent(QMouseEvent* event) {
  // Kept up to date without a button held too, for CopyText.
  pointer_ = DevicePoint(event->position());
  if (!dragFrom_) return;
  const QPointF by = DevicePoint(event->position()) - *dragFrom_;
  // Only the painting is shifted during a drag; the view changes when the button is released.
  if (by != dragBy_) {
    dragBy_ = by;
    update();
  }
}

void TMapWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragFrom_) return;
  const QPointF from = *dragFrom_;
  const QPointF to = DevicePoint(event->position());
  dragFrom_.reset();
  // The offset has to go back to zero, because MoveTo places the old picture where the new view
  // shows it and it would otherwise be shifted twice. If the pan is refused, the picture returns
  // to its place.
  dragBy_ = QPointF();
  update();
  Report([&] {
    if (view_) Navigate(MapPanByPixels(*view_, to.x() - from.x(), to.y() - from.y()), 0);
  });
}

void TMapWindow::wheelEvent(QWheelEvent* event) {
  // Fed with each wheel event, also those the test below then ignores.
  const int step = wheel_.Add(event->angleDelta().y());
  const QPointF at = DevicePoint(event->position());
  if (step == 0 || !view_ || !OnPicture(*view_, at.x(), at.y())) return;
  Report([&] {
    Navigate(MapZoomAbout(*view_, at.x(), at.y(), step > 0 ? TZoom::In : TZoom::Out), MoveSettleMs);
  });
}

void TMapWindow::leaveEvent(QEvent* event) {
  // Otherwise CopyText would go on adding the last point after the pointer has left.
  pointer_.reset();
  QWidget::leaveEvent(event);
}

// Handles a key and returns true when it was one of the window's, even if nothing came of it.
// Combinations are tested before plain keys, so that Alt with Left goes back in the history
// instead of panning.
bool TMapWindow::MapKeyDown(int Key, Qt::KeyboardModifiers Modifiers) {
  if (Key == Qt::Key_F11 && !(Modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
    if (isFullScreen())
      showNormal();
    else
      showFullScreen();
    return true;
  }
  // Shift is left out here, so Control with Shift also equals plain Control. That is why
  // Ctrl+Shift+O is tested before the switch, which would take it for Ctrl+O.
  const Qt::KeyboardModifiers chord = Modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (chord == Qt::ControlModifier && (Modifiers & Qt::ShiftModifier) && Key == Qt::Key_O) {
    AskKeepOffline();
    return true;
  }
  if (chord == Qt::ControlModifier) {
    switch (Key) {
      case Qt::Key_L:
        AskGoTo();
        return true;
      case Qt::Key_C:
        QGuiApplication::clipboard()->setText(CopyText());
        return true;
      case Qt::Key_D:
        AskBookmark();
        return true;
      case Qt::Key_B:
        ChooseBookmark();
        return true;
      case Qt::Key_S:
        AskExport();
        return true;
      case Qt::Key_K:
        ChooseSource();
        return true;
      case Qt::Key_O:
        AskLocal();
        return true;
      default:
        return false;
    }
  }
  if (chord == Qt::AltModifier && (Key == Qt::Key_Left || Key == Qt::Key_Right)) {
    if (Key == Qt::Key_Left)
      GoBack();
    else
      GoForward();
    return true;
  }
  // Shift is part of typing "+"; with Control, Alt or Meta the key is not a move.
  if (Modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (Key == Qt::Key_Escape) {
    // One thing per press: while a run is current, Escape stops that and leaves a fill going; a
    // press after the run has gone stops the fill.
    if (export_) {
      export_->Stop.request_stop();
      return true;
    }
    if (!Filling()) return false;
    StopBackgroundFill();
    return true;
  }
  std::optional<TGeoRect> next;
  // "=" is "+" without Shift on many layouts.
  if (!MapMoveForKey(Key == Qt::Key_Equal ? Qt::Key_Plus : Key, view_, next)) return false;
  // A refused move leaves next empty and Navigate does nothing, but the key still counts as used.
  Navigate(next, MoveSettleMs);
  return true;
}

// Switches to another tile source and fills the present view from it. On failure the reason goes
// to the status line and false is returned.
bool TMapWindow::UseSettings(const TSettings& Settings) {
  try {
    CheckLocalSource(Settings);
    // The new stack is made before anything is changed, so a failure leaves the old source, its
    // attribution and its fill as they were.
    auto stack =
        std::make_shared<TTileStack>(Settings, ResolveFillSettings(Settings, {}, ProcessEnvironment));
    background_.Cancel();
    stack_ = std::move(stack);
  } catch (const std::exception& error) {
    ShowStatus(QStringLiteral("Source: ") + QString::fromStdString(ErrorText(error.what())));
    return false;
  }
  Attribution = QString::fromStdString(Settings.Attribution);
  Peer = PeerOfSettings(Settings);
  // The picture on screen is of the old source: the new one is filled over it.
  if (view_) MoveTo(view_->Area, 0);
  update();
  return true;
}

bool TMapWindow::UseSource(size_t Index) {
  if (Index >= Sources.size()) return false;
  return UseSettings(Sources[Index]);
}

// Opens a folder of tiles or an MBTiles file by building a tile address for it, and uses that with
// the rest of the present settings.
bool TMapWindow::OpenLocal(const QString& Path) {
  namespace fs = std::filesystem;
  const fs::path path(Path.toStdString());
  std::error_code ec;
  std::string url;
  if (fs::is_directory(path, ec)) {
    // The tiles' kind is that of the first tile found, {z}/{x}/{y}.EXT.
    std::string extension;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Depth counts from 0 inside the folder: for 3/4/2.png the entry 3 has depth 0, 4 has depth
      // 1 and 2.png depth 2, so the extension is ".png".
      if (it.depth() == 2 && it->is_regular_file(ec)) {
        extension = it->path().extension().string();
        break;
      }
      // Nothing deeper than {y} can be a tile, so folders found at that level are not entered.
      if (it.depth() >= 2) it.disable_recursion_pending();
    }
    if (extension.empty()) {
      ShowStatus(QStringLiteral("Source: ") + Path + QStringLiteral(" holds no {z}/{x}/{y} tiles"));
      return false;
    }
    url = "file://" + fs::absolute(path).lexically_normal().string() + "/{z}/{x}/{y}" + extension;
  } else {
    // Whatever is not a directory is taken for an MBTiles file, a path that does not exist
    // included.
    url = "mbtiles://" + fs::absolute(path).lexically_normal().string();
  }
  TSettings settings = GetSettings();
  try {
    // Checked as the settings file's line would be.
    settings.TileUrl = ParseSettingsText("TileUrl=" + url, "the file opened").Settings.TileUrl;
  } catch (const std::exception& error) {
    ShowStatus(QStringLiteral("Source: ") + QString::fromStdString(ErrorText(error.what())));
    return false;
  }
  // The copied attribution is that of the configured source and does not apply to the tiles opened
  // here.
  settings.Attribution.clear();
  return UseSettings(settings);
}

void TMapWindow::ChooseSource() {
  QMenu menu(this);
  const std::string current = GetSettings().Source;
  for (size_t i = 0; i < Sources.size(); ++i) {
    QAction* action = menu.addAction(QString::fromStdString(Sources[i].Source));
    action->setData(static_cast<qulonglong>(i));
    action->setCheckable(true);
    action->setChecked(Sources[i].Source == current);
  }
  if (!Sources.empty()) menu.addSeparator();
  QAction* open = menu.addAction(QStringLiteral("Open MBTiles or tile folder\u2026"));
  QAction* chosen = menu.exec(mapToGlobal(QPoint(width() / 2, height() / 4)));
  if (chosen == nullptr) return;
  // Compared before its data is read: this entry carries none, and an empty value would convert to
  // 0 and pick the first source.
  if (chosen == open)
    AskLocal();
  else
    UseSource(chosen->data().toULongLong());
}

void TMapWindow::AskLocal() {
  QFileDialog dialog(this, QStringLiteral("Open MBTiles or tile folder"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("MBTiles (*.mbtiles);;Any file or folder (*)"));
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    OpenLocal(dialog.selectedFiles().front());
}

// Moves to an area, or to a point at some scale, given as text. A text that cannot be parsed is
// explained in the status line and the view stays.
bool TMapWindow::GoTo(const QString& Text) {
  TGoTo target;
  try {
    target = ParseGoToTextAcross(Text.trimmed().toStdString());
  } catch (const EGoToText& error) {
    ShowStatus(QStringLiteral("Go to: ") + QString::fromStdString(error.what()));
    return false;
  }
  const int32_t width = DeviceWidth();
  const int32_t height = DeviceHeight();
  if (const auto* area = std::get_if<TGeoRect>(&target)) {
    MoveTo(FitAreaToWindow(*area, width, height), 0);
    return true;
  }
  const TGoToPoint& point = std::get<TGoToPoint>(target);
  // A zoom in the text decides the scale; without one the view's scale is kept, and 2 serves when
  // there is no view. A view 10 degrees wide on 1000 pixels has 0.01 degrees per pixel.
  double perPixel = LonDegreesPerPixelAtZoom(point.Zoom.value_or(2));
  if (!point.Zoom && view_ && view_->Width > 0)
    perPixel = (view_->Area.East - view_->Area.West) / view_->Width;
  MoveTo(AreaAbout(point.Point, perPixel, width, height), 0);
  return true;
}

QString TMapWindow::CopyText() const {
  if (!view_) return {};
  QString text = QString::fromStdString(ViewAreaText(view_->Area));
  if (pointer_ && OnPicture(*view_, pointer_->x(), pointer_->y())) {
    const TLonLat at = PictureToLonLat(PictureMapping(view_->Area, view_->Width, view_->Height),
                                       pointer_->x(), pointer_->y());
    // Latitude comes first, as in the text the Go to dialog takes. The longitude goes through
    // WrapLongitude because a view may reach past the world's edge.
    text += '\n' + QString::number(at.Lat, 'f', 6) + ',' + QString::number(WrapLongitude(at.Lon), 'f', 6);
  }
  return text;
}

bool TMapWindow::GoBack() {
  const std::optional<TGeoRect> back = history_.Back();
  if (!back) return false;
  // Fitted anew, since the window may have another size than when the area was stored.
  MoveTo(FitAreaToWindow(*back, DeviceWidth(), DeviceHeight()), 0);
  return true;
}

bool TMapWindow::GoForward() {
  const std::optional<TGeoRect> forward = history_.Forward();
  if (!forward) return false;
  MoveTo(FitAreaToWindow(*forward, DeviceWidth(), DeviceHeight()), 0);
  return true;
}

bool TMapWindow::AddBookmark(const QString& Name) {
  if (!view_ || BookmarksFile.empty()) return false;
  try {
    // Read first: a file that cannot be read is never written over.
    std::vector<TBookmark> bookmarks = ReadBookmarks(BookmarksFile);
    // simplified() trims the name and turns inner line breaks and runs of blanks into single
    // spaces. The limit counts UTF-8 bytes, not characters.
    const std::string name = Name.simplified().toStdString();
    if (name.empty() || name.size() > kBookmarkNameMax) {
      ShowStatus(QStringLiteral("Bookmark: a name is 1 to 200 bytes"));
      return false;
    }
    if (bookmarks.size() >= kBookmarksMax) {
      ShowStatus(QStringLiteral("Bookmark: there are 1000 bookmarks already"));
      return false;
    }
    // The file keeps areas inside the world with West < East: a view past
    // the world's edges is kept as the part of the world it shows, and one
    // across the antimeridian, which has no such part, is refused.
    const TGeoRect& a = view_->Area;
    // With the world from -180 to 180, a view from 170 to 190 is past the edge but only 20 wide,
    // so it is refused. One from -200 to 200 is wider than the world and is kept as -180 to 180.
    const bool crosses =
        (a.West < kWorldWest || a.East > kWorldEast) &&
        static_cast<long double>(a.East) - a.West <= static_cast<long double>(kWorldEast) - kWorldWest;
    if (crosses) {
      ShowStatus(
          QStringLiteral("Bookmark: a view across longitude 180 cannot be kept; pan it east or west first"));
      return false;
    }
    bookmarks.push_back({name,
                         {std::max(a.West, kWorldWest), std::max(a.South, kWorldSouth),
                          std::min(a.East, kWorldEast), std::min(a.North, kWorldNorth)}});
    // The whole list is written with the new bookmark at its end, so the indices of the earlier
    // ones do not change.
    WriteBookmarks(BookmarksFile, bookmarks);
  } catch (const EBookmarksError& error) {
    ShowStatus(QStringLiteral("Bookmark: ") + QString::fromStdString(error.what()));
    return false;
  }
  return true;
}

bool TMapWindow::GoToBookmark(size_t Index) {
  if (BookmarksFile.empty()) return false;
  try {
    const std::vector<TBookmark> bookmarks = ReadBookmarks(BookmarksFile);
    // The file is read again on each call and may have become shorter since the menu was built
    // from it.
    if (Index >= bookmarks.size()) return false;
    MoveTo(FitAreaToWindow(bookmarks[Index].Area, DeviceWidth(), DeviceHeight()), 0);
  } catch (const EBookmarksError& error) {
    ShowStatus(QStringLiteral("Bookmarks: ") + QString::fromStdString(error.what()));
    return false;
  }
  return true;
}

void TMapWindow::AskGoTo() {
  bool ok = false;
  const QString text = QInputDialog::getText(
      this, QStringLiteral("Go to"), QStringLiteral("lat,lon  or  lat,lon,zoom  or  W,S,E,N"),
      QLineEdit::Normal, view_ ? QString::fromStdString(ViewAreaText(view_->Area)) : QString(), &ok);
  if (ok) GoTo(text);
}

void TMapWindow::AskBookmark() {
  if (!view_) return;
  bool ok = false;
  const QString name = QInputDialog::getText(this, QStringLiteral("Bookmark this view"),
                                             QStringLiteral("Name"), QLineEdit::Normal, QString(), &ok);
  if (ok) AddBookmark(name);
}

void TMapWindow::ChooseBookmark() {
  if (BookmarksFile.empty()) return;
  std::vector<TBookmark> bookmarks;
  try {
    bookmarks = ReadBookmarks(BookmarksFile);
  } catch (const EBookmarksError& error) {
    ShowStatus(QStringLiteral("Bookmarks: ") + QString::fromStdString(error.what()));
    return;
  }
  if (bookmarks.empty()) {
    ShowStatus(QStringLiteral("No bookmarks yet: Ctrl+D keeps the view as one"));
    return;
  }
  QMenu menu(this);
  for (size_t i = 0; i < bookmarks.size(); ++i) {
    QAction* action = menu.addAction(QString::fromStdString(bookmarks[i].Name));
    action->setData(static_cast<qulonglong>(i));
  }
  if (QAction* chosen = menu.exec(mapToGlobal(QPoint(width() / 4, height() / 4))))
    GoToBookmark(chosen->data().toULongLong());
}

void TMapWindow::keyPressEvent(QKeyEvent* event) {
  bool ours = false;
  // If MapKeyDown throws, ours stays false and the key goes on to QWidget after the message.
  Report([&] { ours = MapKeyDown(event->key(), event->modifiers()); });
  if (!ours) QWidget::keyPressEvent(event);
}

}  // namespace satview
