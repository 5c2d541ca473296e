#include "Unit1/PaintBox.h"

#include <stdexcept>

#include <QPainter>

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {}

QPainter& TPaintBox::Canvas() {
  if (canvas_ == nullptr) throw std::logic_error("TPaintBox::Canvas used outside a paint");
  return *canvas_;
}

void TPaintBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  canvas_ = &painter;
  if (OnPaint) OnPaint();
  canvas_ = nullptr;
}
