#pragma once

#include <QImage>
#include <QRegion>

#include "view/ViewNavigator.h"

class QPainter;

namespace satview {

// What a window shows while its picture and its view part: an earlier
// picture scaled and moved to where the view shows it, and over it the tiles
// the background fill has drawn so far.
struct TMapScreen {
  QImage Base;
  TView BaseView;
  QImage Tiles;
  QRegion Drawn;
};

// Paints Screen for View onto Canvas, clipped to View's picture, in the
// picture's pixels.
void PaintMapScreen(QPainter& Canvas, const TView& View, const TMapScreen& Screen);

}  // namespace satview
