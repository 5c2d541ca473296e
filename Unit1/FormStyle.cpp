/*
 * Gives a form its look and then its size. The palette and font are set first, because the scaling
 * is measured from the font the form really got. Stored sizes are multiplied by that text height
 * over 13: the form by its size alone, its controls by position and size, level by level. The
 * geometry is scaled in place, so a second call at a height other than 13 scales what is already
 * scaled.
 */
#include "Unit1/FormStyle.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QWidget>

namespace satview {

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const int64_t product = int64_t{number} * numerator;
  const int64_t divisor = std::llabs(denominator);
  // Half the divisor is added to the magnitude, so both signs round alike: 10 * 16 / 13 gives (160
  // + 6) / 13 = 12.
  const int64_t magnitude = (std::llabs(product) + divisor / 2) / divisor;
  const int64_t result = ((product < 0) != (denominator < 0)) ? -magnitude : magnitude;
  if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int>(result);
}

namespace {

void ScaleChildren(QWidget& parent, int textHeight) {
  // Direct children only: the recursion reaches the deeper ones, which a full search would scale
  // more than once.
  for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QRect g = child->geometry();
    child->setGeometry(
        MulDiv(g.x(), textHeight, kDesignTextHeight), MulDiv(g.y(), textHeight, kDesignTextHeight),
        MulDiv(g.width(), textHeight, kDesignTextHeight), MulDiv(g.height(), textHeight, kDesignTextHeight));
    ScaleChildren(*child, textHeight);
  }
}

}  // namespace

void ScaleForTextHeight(QWidget& form, int textHeight) {
  if (textHeight == kDesignTextHeight) return;
  form.resize(MulDiv(form.width(), textHeight, kDesignTextHeight),
              MulDiv(form.height(), textHeight, kDesignTextHeight));
  ScaleChildren(form, textHeight);
}

void ApplyFormStyle(QWidget& form) {
  QPalette palette = form.palette();
  palette.setColor(QPalette::Window, QColor::fromRgb(clBtnFace));
  palette.setColor(QPalette::Button, QColor::fromRgb(clBtnFace));
  form.setPalette(palette);
  form.setAutoFillBackground(true);

  QFont font(QString::fromLatin1(kFormFontFamily));
  font.setPixelSize(kFormFontPixelSize);
  form.setFont(font);

  ScaleForTextHeight(form, QFontMetrics(form.font()).height());
}

}  // namespace satview
