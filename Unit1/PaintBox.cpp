/*
 * Passes Qt's paint and pointer events to callbacks that the owner may leave unset. During a paint
 * it lends out its painter through Canvas.
 */
#include "Unit1/PaintBox.h"

#include <stdexcept>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace satview {

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {}

QPainter& TPaintBox::Canvas() {
  if (canvas_ == nullptr) throw std::logic_error("TPaintBox::Canvas used outside a paint");
  return *canvas_;
}

void TPaintBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  // The painter is local to this call, so the pointer is cleared before it goes out of scope.
  canvas_ = &painter;
  if (OnPaint) OnPaint();
  canvas_ = nullptr;
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
  // The base class ignores the event, which lets Qt offer it to the parent widget.
  if (!OnMouseDown) return QWidget::mousePressEvent(event);
  OnMouseDown(event->button(), event->position());
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
  if (!OnMouseMove) return QWidget::mouseMoveEvent(event);
  OnMouseMove(event->position());
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
  if (!OnMouseUp) return QWidget::mouseReleaseEvent(event);
  OnMouseUp(event->button(), event->position());
}

void TPaintBox::wheelEvent(QWheelEvent* event) {
  if (!OnMouseWheel) return QWidget::wheelEvent(event);
  // Only vertical rotation is passed on; a purely horizontal scroll arrives as 0.
  OnMouseWheel(event->position(), event->angleDelta().y());
}

void TPaintBox::leaveEvent(QEvent* event) {
  if (OnMouseLeave) OnMouseLeave();
  QWidget::leaveEvent(event);
}

}  // namespace satview
