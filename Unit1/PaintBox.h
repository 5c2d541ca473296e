#pragma once

#include <functional>

#include <QWidget>

class QPainter;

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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPainter* canvas_ = nullptr;
};
