#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QPointF>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include "Unit1/BackgroundFill.h"
#include "Unit1/MapScreen.h"
#include "Unit1/PaintBox.h"
#include "platform/Graphics.h"
#include "render/TilePainter.h"
#include "tiles/TileGeometry.h"
#include "view/ViewNavigator.h"

class QLabel;
class QPushButton;
namespace satview {
class TTileStack;
}
namespace Ui {
class TForm1;
}

// The main window. It is built from its stored description (Unit1.ui), which
// also names the handler of each event; the handlers are found by those names.
// Constructing the window runs FormCreate, destroying it runs FormDestroy. An
// error escaping any handler goes to the standard report (ShowException).
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  TPaintBox* PaintBox1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  // The area and level of the picture and the point under the pointer; empty
  // before the first fill.
  QLabel* StatusLabel = nullptr;
  // Under the picture: the tiles done of the total while a fill runs in the
  // background, and afterwards why tiles are missing. A button's blocking
  // fill says nothing here.
  QLabel* FillStatus = nullptr;

  // The off-screen picture, from FormCreate to FormDestroy. A background
  // fill paints a copy of its own and leaves the result here when it ends.
  std::unique_ptr<TBitmap> FBitmap;
  // Told of each tile a fill requests, on the UI thread.
  satview::TFillObserver FillObserver;
  // What every fill works with besides the picture. Without a Stack, tiles
  // come from the window's own stack, built from the run's settings at the
  // first fill; the pauses are real waits unless Pause is set; its Observer,
  // when set, is told before FillObserver, on the thread that fills.
  satview::TFillContext FillContext;
  // How long a wheel notch or a key waits for the next one before its fill
  // starts, so that a quick spin or a held key ends in one fill of the view
  // it leads to. The picture follows each one at once.
  int MoveSettleMs = 250;

  // The area and picture size of the last fill that ended; nothing before
  // the first.
  const std::optional<satview::TView>& View() const { return filled_; }
  // A fill is running in the background or waits to start.
  bool Filling() const;

  // Fills Area in the background once the window is first shown, after the
  // whole window is on screen.
  void FillWhenShown(const TGeoRect& Area);

  // Abandons the fills and waits up to Wait for their threads to end; true
  // when none is left. A thread waiting on the network may outlast any wait.
  bool EndFills(std::chrono::milliseconds Wait);

  Q_INVOKABLE void FormCreate();
  Q_INVOKABLE void FormDestroy();
  Q_INVOKABLE void PaintBox1Paint();
  Q_INVOKABLE void Button1Click();
  Q_INVOKABLE void Button2Click();
  Q_INVOKABLE void Button3Click();

  // Moving about from the picture: the wheel zooms about the pointer, a drag
  // with the left button pans, + and - zoom about the centre, the arrow keys
  // pan by a quarter and Esc stops the fill in flight (FormKeyDown, whatever
  // control has the focus). The picture follows each move at once; then the
  // new view is filled in the background, superseding the fill in flight.
  // Nothing moves before the first fill.
  void PaintBox1MouseDown(Qt::MouseButton Button, QPointF Position);
  void PaintBox1MouseMove(QPointF Position);
  void PaintBox1MouseUp(Qt::MouseButton Button, QPointF Position);
  void PaintBox1MouseWheel(QPointF Position, int AngleDelta);
  void PaintBox1MouseLeave();
  // True when Key was one of the window's own keys.
  bool FormKeyDown(int Key, Qt::KeyboardModifiers Modifiers);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  enum class TReport { Now, Later };

  // What the paint box shows while the picture and the view part.
  using TScreen = satview::TMapScreen;

  void BindHandlers();
  void BindPaintBoxPointer();
  void RunHandler(int methodIndex, TReport report);
  void RunReported(const std::function<void()>& handler);
  void ShowArea(const TGeoRect& area);
  void EndFill(const TGeoRect& area);
  void Navigate(const std::optional<TGeoRect>& area, int delayMs);
  void MoveTo(const TGeoRect& area, int delayMs);
  void StartBackgroundFill();
  void StopBackgroundFill();
  void FillUpdated(satview::TFillUpdate& update);
  QImage ScreenImage() const;
  void PaintScreen(QPainter& canvas) const;
  void ShowStatus();

  std::unique_ptr<Ui::TForm1> ui_;
  // The window's own stack, built at the first fill that needs it. Shared
  // with the background fills' threads, which may outlive the window.
  std::shared_ptr<satview::TTileStack> WindowStack();
  std::shared_ptr<satview::TTileStack> stack_;
  int onCreate_ = -1;
  int onDestroy_ = -1;
  // The view on screen: where moves start from and what the label tells.
  // Ahead of filled_ while a background fill runs or waits.
  std::optional<satview::TView> view_;
  std::optional<satview::TView> filled_;
  std::optional<TGeoRect> startArea_;
  std::optional<QPointF> dragFrom_;
  QPoint dragBy_;
  std::optional<QPointF> pointer_;
  satview::TWheelSteps wheel_;
  bool filling_ = false;  // a blocking fill runs
  std::optional<TScreen> screen_;
  std::optional<satview::TFillProgress> progress_;
  satview::TBackgroundFill background_;
  QTimer settle_;
};
