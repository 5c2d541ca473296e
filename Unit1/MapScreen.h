#pragma once

#include <optional>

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

// The move a map key asks of View: + and - zoom by 2 about the centre, the
// arrow keys pan by a quarter of the picture. False when Key is none of
// them; Next stays empty without a view or where the move is refused.
bool MoveForKey(int Key, const std::optional<TView>& View, std::optional<TGeoRect>& Next);

// Paints Screen for View onto Canvas, clipped to View's picture, in the
// picture's pixels.
void PaintMapScreen(QPainter& Canvas, const TView& View, const TMapScreen& Screen);

}  // namespace satview
