#pragma once

#include <functional>

#include <QPointF>
#include <QWidget>

class QPainter;

namespace satview {

// A control without a look of its own: it erases its rectangle with the window
// colour and lets its owner draw the rest through OnPaint.
class TPaintBox : public QWidget {
  Q_OBJECT

 public:
  explicit TPaintBox(QWidget* parent = nullptr);

  // Runs inside every paint, after the erase. Must not throw.
  std::function<void()> OnPaint;

  // The painter of the paint in progress; only valid inside OnPaint.
  QPainter& Canvas();

  // The pointer over the paint box, at positions in its own coordinates. Each
  // must not throw. An event without a handler goes on to the window.
  std::function<void(Qt::MouseButton Button, QPointF Position)> OnMouseDown;
  std::function<void(QPointF Position)> OnMouseMove;
  std::function<void(Qt::MouseButton Button, QPointF Position)> OnMouseUp;
  // AngleDelta in eighths of a degree, positive when turned away from the user.
  std::function<void(QPointF Position, int AngleDelta)> OnMouseWheel;
  std::function<void()> OnMouseLeave;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPainter* canvas_ = nullptr;
};

}  // namespace satview

// The platform's paint box control, as the window description names it.
using satview::TPaintBox;
