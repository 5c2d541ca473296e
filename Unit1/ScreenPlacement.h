#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace satview {

// Where a window whose frame is Frame goes so that it lies on Available: it
// moves no more than it must, and a frame larger than Available keeps its
// top-left corner (title bar, menu) on it. A frame already inside stays.
QPoint PlaceInside(const QRect& Frame, const QRect& Available);

// The map window's first place on a screen whose available area is
// Available: 1024 x 768, or nine tenths of each side where the screen is
// smaller, centred (frame not counted).
QRect MapWindowPlace(const QRect& Available);

// Gives Window the place MapWindowPlace finds on the primary screen.
void PlaceMapWindow(QWidget& Window);

// Moves Window so that its frame lies on the available area of the screen it
// is on (the primary one when it is on none). A window that fits stays where
// it is.
void MoveOntoScreen(QWidget& Window);

// MoveOntoScreen now, and again at each move of Window during the next
// Settle, while the window manager frames it: only then is the frame's size
// known. Moves the user makes afterwards are left alone.
void KeepOnScreenWhileFramed(QWidget& Window, int SettleMs = 2000);

}  // namespace satview
