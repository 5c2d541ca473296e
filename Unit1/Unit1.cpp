#include "Unit1/Unit1.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "Unit1/BitmapImage.h"
#include "Unit1/ErrorReport.h"
#include "Unit1/FormStyle.h"
#include "UnitGMaps/Presets.h"
#include "base/Errors.h"
#include "fetch/stack/TileStack.h"
#include "render/AreaFill.h"
#include "settings/Settings.h"
#include "ui_Unit1.h"

using namespace satview;

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  PaintBox1 = ui_->PaintBox1;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  Button3 = ui_->Button3;
  StatusLabel = ui_->StatusLabel;
  FillStatus = ui_->FillStatus;
  ApplyFormStyle(*this);
  move(property("Position").toPoint());
  BindHandlers();
  BindPaintBoxPointer();
  // The map's keys are taken before any control sees them, so they work
  // whatever has the focus; the buttons keep Space and Enter.
  qApp->installEventFilter(this);
  settle_.setSingleShot(true);
  connect(&settle_, &QTimer::timeout, this, [this] { RunReported([&] { StartBackgroundFill(); }); });
  background_.OnUpdate = [this](satview::TFillUpdate& update) { FillUpdated(update); };
  RunHandler(onCreate_, TReport::Now);
}

TForm1::~TForm1() {
  qApp->removeEventFilter(this);
  background_.Cancel();
  RunHandler(onDestroy_, TReport::Now);
}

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
  QPainter& canvas = PaintBox1->Canvas();
  // A drag in progress shows the picture where the pointer has taken it.
  canvas.translate(dragBy_);
  if (screen_) {
    PaintScreen(canvas);
    return;
  }
  if (!FBitmap || FBitmap->Empty()) return;
  const QImage image = ToQImage(*FBitmap);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
  canvas.drawImage(QPoint(0, 0), image);
}

void TForm1::PaintScreen(QPainter& canvas) const {
  if (!view_) return;
  PaintMapScreen(canvas, *view_, *screen_);
}

QImage TForm1::ScreenImage() const {
  if (!view_ || view_->Width < 1 || view_->Height < 1) return QImage();
  if (!screen_) return FBitmap ? ToQImage(*FBitmap) : QImage();
  // What the paint box shows, without the drag: where nothing is known yet
  // the image stays transparent, so the window's colour shows there.
  QImage image(view_->Width, view_->Height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintScreen(painter);
  return image;
}

void TForm1::Button1Click() { ShowArea(kPresets[0].Area); }

void TForm1::Button2Click() { ShowArea(kPresets[1].Area); }

void TForm1::Button3Click() { ShowArea(kPresets[2].Area); }

void TForm1::FillWhenShown(const TGeoRect& Area) { startArea_ = Area; }

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!startArea_) return;
  // Queued, so that the whole window, buttons included, is drawn first.
  QTimer::singleShot(0, this, [this, area = *startArea_] { RunReported([&] { MoveTo(area, 0); }); });
  startArea_.reset();
}

void TForm1::closeEvent(QCloseEvent* event) {
  StopBackgroundFill();
  QWidget::closeEvent(event);
}

bool TForm1::Filling() const { return background_.Busy() || settle_.isActive(); }

bool TForm1::EndFills(std::chrono::milliseconds Wait) {
  settle_.stop();
  background_.Cancel();
  return background_.WaitForThreads(Wait);
}

void TForm1::ShowArea(const TGeoRect& area) {
  if (GetSettings().LiveWindow) {
    MoveTo(area, 0);
    return;
  }
  // The button's own fill replaces whatever the background was doing.
  StopBackgroundFill();
  screen_.reset();
  FillStatus->clear();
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
    std::shared_ptr<satview::TTileStack> own;
    if (context.Stack == nullptr) {
      own = WindowStack();
      context.Stack = own.get();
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
  filled_ = view_;
  filling_ = false;
  ShowStatus();
}

void TForm1::Navigate(const std::optional<TGeoRect>& area, int delayMs) {
  if (area && !filling_) MoveTo(*area, delayMs);
}

void TForm1::MoveTo(const TGeoRect& area, int delayMs) {
  // What is on screen stays, moved to where the new view shows it, until the
  // new tiles cover it. The fill in flight is abandoned at once: its tiles
  // belong to a view that is no longer wanted.
  QImage shown = ScreenImage();
  const std::optional<TView> shownView = view_;
  background_.Cancel();
  screen_ = TScreen{};
  if (shownView && !shown.isNull()) {
    screen_->Base = std::move(shown);
    screen_->BaseView = *shownView;
  }
  const TPictureSize size = FitToArea(PaintBox1->width(), PaintBox1->height(), area);
  view_ = TView{area, size.Width, size.Height};
  progress_.reset();
  FillStatus->clear();
  setCursor(Qt::BusyCursor);
  settle_.start(delayMs);
  PaintBox1->update();
  ShowStatus();
}

void TForm1::StartBackgroundFill() {
  if (!view_ || !FBitmap) return;
  // The picture starts as a button's fill would start it: the last picture,
  // brought to the paint box's size.
  TBitmap start;
  satview::CopyPicture(*FBitmap, start);
  start.SetWidth(PaintBox1->width());
  start.SetHeight(PaintBox1->height());
  // A stack given to the window (tests) is used as it is; otherwise the
  // window's own, which the fill's thread keeps alive while it runs.
  TFillContext context = FillContext;
  std::shared_ptr<satview::TTileStack> own;
  if (context.Stack == nullptr) {
    own = WindowStack();
    context.Stack = own.get();
  }
  background_.Start(start, view_->Area, context, std::move(own));
}

std::shared_ptr<satview::TTileStack> TForm1::WindowStack() {
  if (!stack_) {
    const TSettings& settings = GetSettings();
    stack_ = std::make_shared<satview::TTileStack>(
        settings, satview::ResolveFillSettings(settings, {}, ProcessEnvironment));
  }
  return stack_;
}

void TForm1::StopBackgroundFill() {
  const bool running = background_.Busy();
  settle_.stop();
  background_.Cancel();
  unsetCursor();
  if (running)
    FillStatus->setText(progress_ ? QString::fromStdString("Stopped at " + FillProgressText(*progress_))
                                  : QStringLiteral("Stopped"));
}

void TForm1::FillUpdated(satview::TFillUpdate& update) {
  for (const TFillProgress& progress : update.Progress) {
    progress_ = progress;
    if (FillObserver) RunReported([&] { FillObserver(progress); });
  }
  if (progress_ && !update.Done) FillStatus->setText(QString::fromStdString(FillProgressText(*progress_)));
  if (!update.Picture.isNull() && screen_) {
    screen_->Tiles = std::move(update.Picture);
    screen_->Drawn = update.Drawn;
    PaintBox1->update();
  }
  if (!update.Done) return;

  if (update.Final && FBitmap) satview::CopyPicture(*update.Final, *FBitmap);
  screen_.reset();
  unsetCursor();
  if (FBitmap && !FBitmap->Empty() && view_) {
    view_->Width = FBitmap->Width();
    view_->Height = FBitmap->Height();
    filled_ = view_;
  }
  QString missing;
  for (const std::string& line : update.Missing) {
    std::fprintf(stderr, "satview: %s\n", line.c_str());
    if (!missing.isEmpty()) missing += '\n';
    missing += QString::fromStdString(line);
  }
  FillStatus->setText(missing);
  PaintBox1->update();
  ShowStatus();
  if (update.Failed) ShowException(update.Error);
}

void TForm1::ShowStatus() {
  std::optional<TLonLat> under;
  if (view_ && pointer_ && OnPicture(*view_, pointer_->x(), pointer_->y()))
    under = PictureToLonLat(PictureMapping(view_->Area, view_->Width, view_->Height), pointer_->x(),
                            pointer_->y());
  // The level the fills use, from the stack they use once there is one.
  const satview::TTileSourceInfo source = FillContext.Stack != nullptr ? FillContext.Stack->Info()
                                          : stack_                     ? stack_->Info()
                                                                       : satview::TTileSourceInfo{};
  StatusLabel->setText(QString::fromStdString(ViewStatusText(view_, under, source)));
}

void TForm1::PaintBox1MouseDown(Qt::MouseButton Button, QPointF Position) {
  if (Button == Qt::LeftButton && view_ && OnPicture(*view_, Position.x(), Position.y()))
    dragFrom_ = Position;
}

void TForm1::PaintBox1MouseMove(QPointF Position) {
  pointer_ = Position;
  if (dragFrom_) {
    const QPoint by = (Position - *dragFrom_).toPoint();
    if (by != dragBy_) {
      dragBy_ = by;
      PaintBox1->update();
    }
  }
  ShowStatus();
}

void TForm1::PaintBox1MouseUp(Qt::MouseButton Button, QPointF Position) {
  if (Button != Qt::LeftButton || !dragFrom_) return;
  const QPointF from = *dragFrom_;
  dragFrom_.reset();
  dragBy_ = QPoint();
  PaintBox1->update();
  if (view_) Navigate(PanByPixels(*view_, Position.x() - from.x(), Position.y() - from.y()), 0);
}

void TForm1::PaintBox1MouseWheel(QPointF Position, int AngleDelta) {
  const int step = wheel_.Add(AngleDelta);
  if (step == 0 || !view_ || !OnPicture(*view_, Position.x(), Position.y())) return;
  Navigate(ZoomAbout(*view_, Position.x(), Position.y(), step > 0 ? TZoom::In : TZoom::Out), MoveSettleMs);
}

void TForm1::PaintBox1MouseLeave() {
  pointer_.reset();
  ShowStatus();
}

bool TForm1::FormKeyDown(int Key, Qt::KeyboardModifiers Modifiers) {
  // Shift is part of typing "+"; with Control, Alt or Meta the key is not ours.
  if (Modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (Key == Qt::Key_Escape) {
    if (!Filling()) return false;
    StopBackgroundFill();
    return true;
  }
  std::optional<TGeoRect> next;
  if (!MoveForKey(Key, view_, next)) return false;
  Navigate(next, MoveSettleMs);
  return true;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  // Only keys meant for this window: not those of a message box over it.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != this || QApplication::activeModalWidget() != nullptr)
    return false;
  auto* key = static_cast<QKeyEvent*>(event);
  bool ours = false;
  RunReported([&] { ours = FormKeyDown(key->key(), key->modifiers()); });
  return ours;
}
