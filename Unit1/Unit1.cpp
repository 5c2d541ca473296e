#include "Unit1/Unit1.h"

#include <stdexcept>
#include <string>

#include <QAbstractButton>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "UnitGMaps/AreaFill.h"
#include "UnitGMaps/Presets.h"
#include "Unit1/BitmapImage.h"
#include "Unit1/ErrorReport.h"
#include "Unit1/FormStyle.h"
#include "platform/Errors.h"
#include "ui_Unit1.h"

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  PaintBox1 = ui_->PaintBox1;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  Button3 = ui_->Button3;
  ApplyFormStyle(*this);
  move(property("Position").toPoint());
  BindHandlers();
  RunHandler(onCreate_, TReport::Now);
}

TForm1::~TForm1() { RunHandler(onDestroy_, TReport::Now); }

void TForm1::BindHandlers() {
  // The stored description names each event's handler; a name without a
  // matching method is a broken description, found at the first start.
  auto handlerFor = [](const QObject& object, const char* event) {
    const QVariant name = object.property(event);
    if (!name.isValid()) return -1;
    const QByteArray signature = name.toString().toLatin1() + "()";
    const int index = staticMetaObject.indexOfMethod(signature.constData());
    if (index < 0)
      throw std::logic_error("no handler " + signature.toStdString() + " for " + event + " of " +
                             object.objectName().toStdString());
    return index;
  };

  onCreate_ = handlerFor(*this, "OnCreate");
  onDestroy_ = handlerFor(*this, "OnDestroy");
  for (TPaintBox* box : findChildren<TPaintBox*>()) {
    const int index = handlerFor(*box, "OnPaint");
    if (index >= 0) box->OnPaint = [this, index] { RunHandler(index, TReport::Later); };
  }
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
    const int index = handlerFor(*button, "OnClick");
    if (index >= 0)
      connect(button, &QAbstractButton::clicked, this, [this, index] { RunHandler(index, TReport::Now); });
  }
}

void TForm1::RunHandler(int methodIndex, TReport report) {
  if (methodIndex < 0) return;
  try {
    // Straight into the generated dispatcher, so an error passes through no
    // frame of the toolkit before it is caught here.
    void* args[] = {nullptr};
    qt_metacall(QMetaObject::InvokeMetaMethod, methodIndex, args);
  } catch (const std::exception& error) {
    if (report == TReport::Now) {
      ShowException(error.what());
    } else {
      // A modal box cannot open in the middle of a paint; it follows at once
      // after it.
      QTimer::singleShot(0, [message = std::string(error.what())] { ShowException(message); });
    }
  }
}

void TForm1::FormCreate() { FBitmap = std::make_unique<TBitmap>(); }

void TForm1::FormDestroy() { FBitmap.reset(); }

void TForm1::PaintBox1Paint() {
  if (!FBitmap || FBitmap->Empty()) return;
  const QImage image = ToQImage(*FBitmap);
  QPainter& canvas = PaintBox1->Canvas();
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
  canvas.drawImage(QPoint(0, 0), image);
}

void TForm1::Button1Click() { ShowPreset(kPresets[0].Area); }

void TForm1::Button2Click() { ShowPreset(kPresets[1].Area); }

void TForm1::Button3Click() { ShowPreset(kPresets[2].Area); }

void TForm1::ShowPreset(const TGeoRect& area) {
  Button1->setEnabled(false);
  Button2->setEnabled(false);
  Button3->setEnabled(false);
  // The buttons come back on every path; an error then goes on to the report.
  try {
    if (!FBitmap) throw Exception("The window has no picture");
    FBitmap->SetWidth(PaintBox1->width());
    FBitmap->SetHeight(PaintBox1->height());
    setCursor(Qt::WaitCursor);
    ShowGeoRect(*FBitmap, area, FillObserver);
  } catch (...) {
    EndFill();
    throw;
  }
  EndFill();
}

void TForm1::EndFill() {
  unsetCursor();
  PaintBox1->repaint();
  Button1->setEnabled(true);
  Button2->setEnabled(true);
  Button3->setEnabled(true);
}
