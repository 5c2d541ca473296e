/*
 * Keeps the views in a vector with an index on the present one, which Back and Forward step along.
 */
#include "view/ViewHistory.h"

namespace satview {

void TViewHistory::Push(const TGeoRect& Area) {
  if (!views_.empty()) {
    if (views_[index_] == Area) return;
    views_.resize(index_ + 1);
  }
  views_.push_back(Area);
  if (views_.size() > kMax) views_.erase(views_.begin());
  // Set last, since dropping the oldest view shifts the rest.
  index_ = views_.size() - 1;
}

std::optional<TGeoRect> TViewHistory::Back() {
  if (!CanGoBack()) return std::nullopt;
  return views_[--index_];
}

std::optional<TGeoRect> TViewHistory::Forward() {
  if (!CanGoForward()) return std::nullopt;
  return views_[++index_];
}

}  // namespace satview
