#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include "Unit1/BackgroundFill.h"
#include "Unit1/MapScreen.h"
#include "render/TilePainter.h"
#include "settings/Settings.h"
#include "tiles/TileGeometry.h"
#include "view/MapViewport.h"
#include "view/ViewHistory.h"
#include "view/ViewNavigator.h"

class QPainter;

namespace satview {

class TBitmap;
class TTileStack;

// What an export of the view writes: Area into a picture of at most Width x
// Height, to Output (.png, .tif or .tiff).
struct TMapExport {
  TGeoRect Area;
  int32_t Width = 0;
  int32_t Height = 0;
  std::string Output;
};

// Writes an export through Context (tiles, progress, stop) and returns the
// summary line; raises on failure, leaving Output as it was. Runs on a thread
// of its own, so it must not reach the window.
using TMapExporter = std::function<std::string(const TMapExport& Export, const TFillContext& Context)>;

// The map layout: the whole window is the map, and follows the window's size
// (maximised and full screen included). The picture is filled at the
// screen's device pixel ratio, so a HiDPI screen gets the tiles of a more
// detailed level rather than doubled pixels. Moves are those of the form's
// live navigation (wheel, drag, + and -, the arrow keys, Esc) through the same
// background fill; F11 toggles full screen.
//
// Views and pictures are in device pixels; the pointer's positions in the
// widget's own coordinates are scaled by the device pixel ratio first.
class TMapWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TMapWindow(QWidget* parent = nullptr);
  ~TMapWindow() override;

  // What every fill works with besides the picture; without a Stack, the
  // window's own, built from the run's settings at the first fill.
  TFillContext FillContext;
  // How long a wheel notch or a key waits for the next one before its fill.
  int MoveSettleMs = 250;

  // Shows at least Area, grown to the window's shape, once the window has a
  // size; replaces the view on screen.
  void ShowArea(const TGeoRect& Area);
  // The view on screen, in device pixels; nothing before the first.
  const std::optional<TView>& View() const { return view_; }
  // The view of the last fill that ended.
  const std::optional<TView>& Filled() const { return filled_; }
  bool Filling() const;
  // The line the map shows over its lower edge: the tiles while a fill runs,
  // afterwards why tiles are missing, whole.
  const QString& StatusText() const { return status_; }
  // The picture the window's client area shows now, in device pixels.
  QImage Picture() const;

  // Abandons the fills and waits up to Wait for their threads to end; true
  // when none is left.
  bool EndFills(std::chrono::milliseconds Wait);

  // The map's own keys; true when Key was one of them.
  bool MapKeyDown(int Key, Qt::KeyboardModifiers Modifiers);

  // What the go-to box (Ctrl+L) does with Text: "lat,lon", "lat,lon,zoom" or
  // "W,S,E,N". A text it cannot take leaves the view and says why in the
  // status line; false then.
  bool GoTo(const QString& Text);
  // What Ctrl+C copies: the view's W,S,E,N, and on a second line the lat,lon
  // under the pointer when it is on the map. Both go back into the go-to box.
  QString CopyText() const;
  // Back and forward through the views shown (Alt+Left, Alt+Right); false at
  // the end.
  bool GoBack();
  bool GoForward();

  // Whose imagery the map shows, always drawn in its lower right corner;
  // nothing when empty.
  QString Attribution;
  // Who the fills wait on, as the status line names it ("proxy HOST:PORT").
  std::string Peer;
  // The clock the status line measures waits with.
  std::function<std::chrono::steady_clock::time_point()> Clock = [] {
    return std::chrono::steady_clock::now();
  };
  // Says in the status line how long the fill in flight has had no tile, once
  // that is 2 s or more; runs every second while a fill is in flight.
  void ShowWaiting();

  // The sources the settings file names, each with the settings it runs
  // with; Ctrl+K lists them beside "Open MBTiles or tile folder". Empty: the
  // run's own source only.
  std::vector<TSettings> Sources;
  // Shows the map from Sources[Index] (or from Settings): a stack of its own,
  // its attribution and peer, the view filled again. False, with the reason
  // in the status line, for a source that cannot be used.
  bool UseSource(size_t Index);
  bool UseSettings(const TSettings& Settings);
  // Shows the map from an MBTiles file or a folder of {z}/{x}/{y} tiles
  // (Ctrl+O), with the run's other settings.
  bool OpenLocal(const QString& Path);

  // Writes the exports (Ctrl+S): the render's own path, given by the program.
  TMapExporter Exporter;
  // Exports the view at Width x Height (0: the window's size in device
  // pixels) to Output in the background; its progress and its end show in
  // the status line, and Esc cancels it. False when one runs already or there
  // is no view or exporter.
  bool ExportView(const QString& Output, int32_t Width = 0, int32_t Height = 0);
  bool Exporting() const { return export_ != nullptr; }

  // Keeps tiles of Area at zooms MinZoom..MaxZoom in Stack's cache, telling
  // each line of its progress; returns its summary; raises on failure. Runs
  // on a thread of its own, so it must not reach the window.
  using TMapSeeder = std::function<std::string(
      const TGeoRect& Area, int MinZoom, int MaxZoom, TTileStack& Stack,
      const std::function<void(const std::string& Line)>& Progress, std::stop_token Stop)>;
  // "Keep this view offline" (Ctrl+Shift+O): the seed of "satview cache seed",
  // given by the program.
  TMapSeeder Seeder;
  // Seeds the view's area at zooms MinZoom..MaxZoom in the background, its
  // progress, its end (the seed's summary) or why it failed in the status
  // line; Esc cancels it. False when an export or a seed runs already.
  bool KeepOffline(int MinZoom, int MaxZoom);

  // The bookmarks file (beside the settings file); empty: no bookmarks.
  std::string BookmarksFile;
  // Keeps the view as a bookmark named Name (Ctrl+D); false, with the reason
  // in the status line, when the file cannot be read or written.
  bool AddBookmark(const QString& Name);
  // Shows the bookmark at Index of the file's list (Ctrl+B chooses).
  bool GoToBookmark(size_t Index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The window's size in device pixels.
  int32_t DeviceWidth() const;
  int32_t DeviceHeight() const;
  QPointF DevicePoint(QPointF logical) const;
  void Report(const std::function<void()>& action);
  void Navigate(const std::optional<TGeoRect>& area, int delayMs);
  void MoveTo(const TGeoRect& area, int delayMs);
  void StartBackgroundFill();
  void StopBackgroundFill();
  void FillUpdated(TFillUpdate& update);
  void ShowStatus(const QString& text);
  void ShowTitle();
  // What the tiles of the fills are: the zoom shown is theirs, so that a
  // source of 512-pixel tiles is counted at the zoom it is asked for.
  TTileSourceInfo SourceInfo() const;
  QImage ScreenImage() const;
  std::shared_ptr<TTileStack> WindowStack();

  struct TExportRun;
  // Runs Work on a thread of its own (its summary, or what it raised, goes
  // to Run) and shows Run's progress until it ends.
  void StartRun(std::shared_ptr<TExportRun> Run, std::function<std::string()> Work);
  void AskExport();
  void AskKeepOffline();
  void PollExport();
  void ChooseSource();
  void AskLocal();
  void AskGoTo();
  void AskBookmark();
  void ChooseBookmark();
  void PaintScale(QPainter& painter);
  void PaintAttribution(QPainter& painter);
  QRect StatusRoom() const;

  std::shared_ptr<TTileStack> stack_;
  TViewHistory history_;
  std::optional<QPointF> pointer_;
  std::unique_ptr<TBitmap> picture_;
  std::optional<TView> view_;
  std::optional<TView> filled_;
  // Where the fill in flight lies in a view past the world's edges.
  std::optional<TWorldPart> part_;
  std::optional<TGeoRect> pendingArea_;
  std::optional<QPointF> dragFrom_;
  QPointF dragBy_;
  TWheelSteps wheel_;
  std::optional<TMapScreen> screen_;
  std::optional<TFillProgress> progress_;
  QString status_;
  TBackgroundFill background_;
  QTimer settle_;
  // A resize settles like a wheel notch: one fill when the user lets go.
  QTimer resized_;
  bool watchingScreen_ = false;
  std::shared_ptr<TExportRun> export_;
  QTimer exportPoll_;
  QTimer waiting_;
  std::chrono::steady_clock::time_point lastTile_;
};

}  // namespace satview
