#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointF>
#include <QWidget>

#include "tiles/TileGeometry.h"
#include "UnitGMaps/TilePainter.h"
#include "UnitGMaps/ViewNavigator.h"
#include "Unit1/PaintBox.h"
#include "platform/Graphics.h"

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

  // The off-screen picture, from FormCreate to FormDestroy.
  std::unique_ptr<TBitmap> FBitmap;
  // Told of each tile a fill requests.
  satview::TFillObserver FillObserver;
  // What every fill works with besides the picture. Without a Stack, tiles
  // come from the window's own stack, built from the run's settings at the
  // first fill; the pauses are real waits unless Pause is set; its Observer,
  // when set, is told before FillObserver.
  satview::TFillContext FillContext;

  // The area and picture size of the last fill; nothing before the first.
  const std::optional<satview::TView>& View() const { return view_; }

  // Fills Area once the window is first shown, as a button fills its preset.
  void FillWhenShown(const TGeoRect& Area);

  Q_INVOKABLE void FormCreate();
  Q_INVOKABLE void FormDestroy();
  Q_INVOKABLE void PaintBox1Paint();
  Q_INVOKABLE void Button1Click();
  Q_INVOKABLE void Button2Click();
  Q_INVOKABLE void Button3Click();

  // Moving about from the picture: the wheel zooms about the pointer, a drag
  // with the left button pans when released, + and - zoom about the centre
  // and the arrow keys pan by a quarter (FormKeyDown). Each move is one fill,
  // run as a button runs its own; nothing moves before the first fill.
  void PaintBox1MouseDown(Qt::MouseButton Button, QPointF Position);
  void PaintBox1MouseMove(QPointF Position);
  void PaintBox1MouseUp(Qt::MouseButton Button, QPointF Position);
  void PaintBox1MouseWheel(QPointF Position, int AngleDelta);
  void PaintBox1MouseLeave();
  // True when Key was one of the window's own keys.
  bool FormKeyDown(int Key, Qt::KeyboardModifiers Modifiers);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  enum class TReport { Now, Later };

  void BindHandlers();
  void BindPaintBoxPointer();
  void RunHandler(int methodIndex, TReport report);
  void RunReported(const std::function<void()>& handler);
  void ShowArea(const TGeoRect& area);
  void EndFill(const TGeoRect& area);
  void Navigate(const std::optional<TGeoRect>& area);
  void ShowStatus();

  std::unique_ptr<Ui::TForm1> ui_;
  std::unique_ptr<satview::TTileStack> stack_;
  int onCreate_ = -1;
  int onDestroy_ = -1;
  std::optional<satview::TView> view_;
  std::optional<TGeoRect> startArea_;
  std::optional<QPointF> dragFrom_;
  std::optional<QPointF> pointer_;
  satview::TWheelSteps wheel_;
  bool filling_ = false;
};
