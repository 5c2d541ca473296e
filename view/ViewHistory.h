#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "tiles/TileGeometry.h"

namespace satview {

// The views the map has shown, for back and forward as a browser has them: a
// new view after going back drops the views ahead. Keeps the latest kMax.
class TViewHistory {
 public:
  static constexpr size_t kMax = 100;

  // Records Area as the view now shown; the same area twice in a row counts once.
  void Push(const TGeoRect& Area);
  // The view before (after) the present one, which becomes the present one;
  // nothing at the end.
  std::optional<TGeoRect> Back();
  std::optional<TGeoRect> Forward();
  bool CanGoBack() const { return index_ > 0; }
  bool CanGoForward() const { return index_ + 1 < views_.size(); }

 private:
  std::vector<TGeoRect> views_;
  size_t index_ = 0;
};

}  // namespace satview
