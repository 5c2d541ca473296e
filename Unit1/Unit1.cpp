#include "Unit1/Unit1.h"

#include <stdexcept>
#include <string>

#include <QAbstractButton>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "UnitGMaps/AreaFill.h"
#include "UnitGMaps/TileStack.h"
#include "UnitGMaps/Settings.h"
#include "UnitGMaps/Presets.h"
#include "Unit1/BitmapImage.h"
#include "Unit1/ErrorReport.h"
#include "Unit1/FormStyle.h"
#include "base/Errors.h"
#include "ui_Unit1.h"

using namespace satview;

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  PaintBox1 = ui_->PaintBox1;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  Button3 = ui_->Button3;
  StatusLabel = ui_->StatusLabel;
  ApplyFormStyle(*this);
  move(property("Position").toPoint());
  BindHandlers();
  BindPaintBoxPointer();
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

void TForm1::BindPaintBoxPointer() {
  // The label follows the pointer without a button held; a click on the
  // picture gives it the keys, which it leaves to the window.
  PaintBox1->setMouseTracking(true);
  PaintBox1->setFocusPolicy(Qt::ClickFocus);
  PaintBox1->OnMouseDown = [this](Qt::MouseButton button, QPointF at) {
    RunReported([&] { PaintBox1MouseDown(button, at); });
  };
  PaintBox1->OnMouseMove = [this](QPointF at) { RunReported([&] { PaintBox1MouseMove(at); }); };
  PaintBox1->OnMouseUp = [this](Qt::MouseButton button, QPointF at) {
    RunReported([&] { PaintBox1MouseUp(button, at); });
  };
  PaintBox1->OnMouseWheel = [this](QPointF at, int angle) {
    RunReported([&] { PaintBox1MouseWheel(at, angle); });
  };
  PaintBox1->OnMouseLeave = [this] { RunReported([&] { PaintBox1MouseLeave(); }); };
}

void TForm1::RunReported(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error.what());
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

void TForm1::Button1Click() { ShowArea(kPresets[0].Area); }

void TForm1::Button2Click() { ShowArea(kPresets[1].Area); }

void TForm1::Button3Click() { ShowArea(kPresets[2].Area); }

void TForm1::FillWhenShown(const TGeoRect& Area) { startArea_ = Area; }

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!startArea_) return;
  // Queued, so that the window is on screen before the fill blocks it.
  QTimer::singleShot(0, this, [this, area = *startArea_] { RunReported([&] { ShowArea(area); }); });
  startArea_.reset();
}

void TForm1::ShowArea(const TGeoRect& area) {
  filling_ = true;
  Button1->setEnabled(false);
  Button2->setEnabled(false);
  Button3->setEnabled(false);
  // The buttons come back on every path; an error then goes on to the report.
  try {
    if (!FBitmap) throw Exception("The window has no picture");
    FBitmap->SetWidth(PaintBox1->width());
    FBitmap->SetHeight(PaintBox1->height());
    setCursor(Qt::WaitCursor);
    // A stack given to the window (tests) is used as it is; otherwise the
    // window's own, built from the settings at its first fill and kept for
    // every fill after.
    TFillContext context = FillContext;
    if (context.Stack == nullptr) {
      if (!stack_) {
        const TSettings& settings = GetSettings();
        stack_ = std::make_unique<satview::TTileStack>(
            settings, satview::ResolveFillSettings(settings, {}, ProcessEnvironment));
      }
      context.Stack = stack_.get();
    }
    if (FillObserver) {
      context.Observer = [first = context.Observer, second = FillObserver](const TFillProgress& progress) {
        if (first) first(progress);
        second(progress);
      };
    }
    ShowGeoRect(*FBitmap, area, context);
  } catch (...) {
    EndFill(area);
    throw;
  }
  EndFill(area);
}

void TForm1::EndFill(const TGeoRect& area) {
  unsetCursor();
  PaintBox1->repaint();
  Button1->setEnabled(true);
  Button2->setEnabled(true);
  Button3->setEnabled(true);
  // Also after an error the picture has the area's mapping, with the tiles
  // that arrived before it.
  view_.reset();
  if (FBitmap && !FBitmap->Empty()) view_ = TView{area, FBitmap->Width(), FBitmap->Height()};
  filling_ = false;
  ShowStatus();
}

void TForm1::Navigate(const std::optional<TGeoRect>& area) {
  if (area && !filling_) ShowArea(*area);
}

void TForm1::ShowStatus() {
  std::optional<TLonLat> under;
  if (view_ && pointer_ && OnPicture(*view_, pointer_->x(), pointer_->y()))
    under = PictureToLonLat(PictureMapping(view_->Area, view_->Width, view_->Height), pointer_->x(),
                            pointer_->y());
  StatusLabel->setText(QString::fromStdString(ViewStatusText(view_, under)));
}

void TForm1::PaintBox1MouseDown(Qt::MouseButton Button, QPointF Position) {
  if (Button == Qt::LeftButton && view_ && OnPicture(*view_, Position.x(), Position.y()))
    dragFrom_ = Position;
}

void TForm1::PaintBox1MouseMove(QPointF Position) {
  pointer_ = Position;
  ShowStatus();
}

void TForm1::PaintBox1MouseUp(Qt::MouseButton Button, QPointF Position) {
  if (Button != Qt::LeftButton || !dragFrom_) return;
  const QPointF from = *dragFrom_;
  dragFrom_.reset();
  if (view_) Navigate(PanByPixels(*view_, Position.x() - from.x(), Position.y() - from.y()));
}

void TForm1::PaintBox1MouseWheel(QPointF Position, int AngleDelta) {
  const int step = wheel_.Add(AngleDelta);
  if (step == 0 || !view_ || !OnPicture(*view_, Position.x(), Position.y())) return;
  Navigate(ZoomAbout(*view_, Position.x(), Position.y(), step > 0 ? TZoom::In : TZoom::Out));
}

void TForm1::PaintBox1MouseLeave() {
  pointer_.reset();
  ShowStatus();
}

bool TForm1::FormKeyDown(int Key, Qt::KeyboardModifiers Modifiers) {
  // Shift is part of typing "+"; with Control, Alt or Meta the key is not ours.
  if (Modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  std::optional<TGeoRect> next;
  switch (Key) {
    case Qt::Key_Plus:
      if (view_) next = ZoomAboutCentre(*view_, TZoom::In);
      break;
    case Qt::Key_Minus:
      if (view_) next = ZoomAboutCentre(*view_, TZoom::Out);
      break;
    case Qt::Key_Left:
      if (view_) next = PanByQuarter(*view_, TPanKey::Left);
      break;
    case Qt::Key_Right:
      if (view_) next = PanByQuarter(*view_, TPanKey::Right);
      break;
    case Qt::Key_Up:
      if (view_) next = PanByQuarter(*view_, TPanKey::Up);
      break;
    case Qt::Key_Down:
      if (view_) next = PanByQuarter(*view_, TPanKey::Down);
      break;
    default:
      return false;
  }
  Navigate(next);
  return true;
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Keys a focused button uses itself (Space, and Left and Right between the
  // buttons) never reach here.
  bool ours = false;
  RunReported([&] { ours = FormKeyDown(event->key(), event->modifiers()); });
  if (!ours) QWidget::keyPressEvent(event);
}
