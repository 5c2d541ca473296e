/*
 * Turns map keys into areas to move to, and paints what is shown while a picture is still being
 * filled. Both key functions share one table of keys and differ in the zoom and pan functions they
 * hand to it; the view is not changed, the caller gets the next area. Painting goes from back to
 * front, the older picture first and the drawn tiles over it.
 */
#include "Unit1/MapScreen.h"

#include <algorithm>

#include <QPainter>

#include "view/MapViewport.h"

namespace satview {

namespace {

using TZoomMove = std::optional<TGeoRect> (*)(const TView&, TZoom);
using TPanMove = std::optional<TGeoRect> (*)(const TView&, TPanKey);

bool KeyMove(int Key, const std::optional<TView>& View, std::optional<TGeoRect>& Next, TZoomMove zoom,
             TPanMove pan) {
  Next.reset();
  switch (Key) {
    case Qt::Key_Plus:
      if (View) Next = zoom(*View, TZoom::In);
      return true;
    case Qt::Key_Minus:
      if (View) Next = zoom(*View, TZoom::Out);
      return true;
    case Qt::Key_Left:
      if (View) Next = pan(*View, TPanKey::Left);
      return true;
    case Qt::Key_Right:
      if (View) Next = pan(*View, TPanKey::Right);
      return true;
    case Qt::Key_Up:
      if (View) Next = pan(*View, TPanKey::Up);
      return true;
    case Qt::Key_Down:
      if (View) Next = pan(*View, TPanKey::Down);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool MoveForKey(int Key, const std::optional<TView>& View, std::optional<TGeoRect>& Next) {
  return KeyMove(Key, View, Next, ZoomAboutCentre, PanByQuarter);
}

bool MapMoveForKey(int Key, const std::optional<TView>& View, std::optional<TGeoRect>& Next) {
  return KeyMove(Key, View, Next, MapZoomAboutCentre, MapPanByQuarter);
}

void PaintMapScreen(QPainter& Canvas, const TView& View, const TMapScreen& Screen) {
  Canvas.save();
  Canvas.setClipRect(QRect(0, 0, View.Width, View.Height), Qt::IntersectClip);
  if (!Screen.Base.isNull()) {
    const TPictureRect at = PicturePlacement(Screen.BaseView, View);
    const QRectF target(at.Left, at.Top, at.Right - at.Left, at.Bottom - at.Top);
    // Past a few zoom steps the old picture would be a blur of a handful of
    // pixels, or would not show at all: it is left out.
    const double scale = target.width() / std::max(1, Screen.BaseView.Width);
    // Both bounds are exclusive: a base 800 pixels wide is left out once it would be drawn 51200
    // wide or more, or 12.5 or less.
    if (scale > 1.0 / 64 && scale < 64 && target.intersects(QRectF(0, 0, View.Width, View.Height))) {
      Canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
      Canvas.drawImage(target, Screen.Base);
    }
  }
  if (!Screen.Tiles.isNull()) {
    // Outside Drawn the tiles' picture must not paint, or it would hide the base where no tile has
    // come yet.
    Canvas.setClipRegion(Screen.Drawn, Qt::IntersectClip);
    Canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    Canvas.drawImage(QPoint(0, 0), Screen.Tiles);
  }
  Canvas.restore();
}

}  // namespace satview
