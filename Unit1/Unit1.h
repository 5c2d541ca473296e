#pragma once

#include <memory>

#include <QWidget>

#include "UnitGMaps/TileGeometry.h"
#include "UnitGMaps/TilePainter.h"
#include "Unit1/PaintBox.h"
#include "platform/Graphics.h"

class QPushButton;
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

  // The off-screen picture, from FormCreate to FormDestroy.
  std::unique_ptr<TBitmap> FBitmap;
  // Told of each tile a button's fill requests.
  TFillObserver FillObserver;

  Q_INVOKABLE void FormCreate();
  Q_INVOKABLE void FormDestroy();
  Q_INVOKABLE void PaintBox1Paint();
  Q_INVOKABLE void Button1Click();
  Q_INVOKABLE void Button2Click();
  Q_INVOKABLE void Button3Click();

 private:
  enum class TReport { Now, Later };

  void BindHandlers();
  void RunHandler(int methodIndex, TReport report);
  void ShowPreset(const TGeoRect& area);
  void EndFill();

  std::unique_ptr<Ui::TForm1> ui_;
  int onCreate_ = -1;
  int onDestroy_ = -1;
};
