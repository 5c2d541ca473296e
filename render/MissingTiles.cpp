/*
 * Tallies missing tiles by the exact text of their reason and words the tally for display.
 */
#include "render/MissingTiles.h"

namespace satview {

void TMissingTiles::Add(const TTileFailure& Failure) {
  // A linear search over a vector keeps first-come order, which a sorted map would lose.
  for (auto& [reason, count] : reasons_)
    if (reason == Failure.Reason) {
      ++count;
      return;
    }
  reasons_.emplace_back(Failure.Reason, 1);
}

std::vector<std::string> TMissingTiles::Lines(int Requested) const {
  std::vector<std::string> lines;
  for (const auto& [reason, count] : reasons_)
    lines.push_back(std::to_string(count) + " of " + std::to_string(Requested) + " tiles missing: " + reason);
  return lines;
}

}  // namespace satview
