/*
 * Computes window positions as plain rectangle arithmetic, then applies them to live widgets. Each
 * axis is fitted on its own, and the result moves the window by the difference from its current
 * frame. For a limited time an event filter repeats that correction as the window changes.
 */
#include "Unit1/ScreenPlacement.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace satview {

namespace {

// One axis: the start that keeps [Start, Start + Length) inside [Lo, Hi), or
// Lo when it cannot fit.
int FitAxis(int start, int length, int lo, int hi) {
  if (length >= hi - lo) return lo;
  if (start < lo) return lo;
  // Compared as distances, which cannot overflow.
  if (start - lo > (hi - lo) - length) return hi - length;
  return start;
}

}  // namespace

QPoint PlaceInside(const QRect& Frame, const QRect& Available) {
  if (Available.isEmpty()) return Frame.topLeft();
  // The ends are left + width and top + height because QRect::right() and bottom() lie one pixel
  // short of them.
  return {FitAxis(Frame.left(), Frame.width(), Available.left(), Available.left() + Available.width()),
          FitAxis(Frame.top(), Frame.height(), Available.top(), Available.top() + Available.height())};
}

QRect MapWindowPlace(const QRect& Available) {
  const int width = std::min(1024, Available.width() / 10 * 9);
  const int height = std::min(768, Available.height() / 10 * 9);
  return {Available.left() + (Available.width() - width) / 2,
          Available.top() + (Available.height() - height) / 2, width, height};
}

void PlaceMapWindow(QWidget& Window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  Window.setGeometry(MapWindowPlace(screen->availableGeometry()));
}

void MoveOntoScreen(QWidget& Window) {
  const QRect frame = Window.frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QPoint to = PlaceInside(frame, screen->availableGeometry());
  // This move raises a Move event that re-enters through TFrameWatch; the comparison ends the
  // recursion once the frame is in place.
  if (to != frame.topLeft()) Window.move(Window.pos() + (to - frame.topLeft()));
}

namespace {

class TFrameWatch : public QObject {
 public:
  explicit TFrameWatch(QWidget& window) : QObject(&window), window_(window) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
      MoveOntoScreen(window_);
    return false;
  }

 private:
  QWidget& window_;
};

}  // namespace

void KeepOnScreenWhileFramed(QWidget& Window, int SettleMs) {
  MoveOntoScreen(Window);
  auto* watch = new TFrameWatch(Window);
  Window.installEventFilter(watch);
  // With the watch as context, the timer does nothing if the window has already deleted its child.
  QTimer::singleShot(SettleMs, watch, [watch] { watch->deleteLater(); });
}

}  // namespace satview
