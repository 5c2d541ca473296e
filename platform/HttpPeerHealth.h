#pragma once

#include <mutex>
#include <set>
#include <string>

namespace satview {

// The peers (the "host:port" dialled) that used up a whole time limit, silent
// or trickling, remembered for the rest of one fill so that its other
// requests fail at once instead of waiting out the limit again: a fill then
// costs one limit, not one per tile. One object per fill, shared by every
// request of that fill, from any thread.
class THttpPeerHealth {
 public:
  bool IsDead(const std::string& hostPort) const;
  // A peer that sent nothing at all within the limit.
  void MarkDead(const std::string& hostPort);
  // A peer that sent something, too slowly to finish within the limit.
  void MarkSlow(const std::string& hostPort);
  // Why IsDead: "did not answer" or "was too slow", then "earlier in this fill".
  std::string Why(const std::string& hostPort) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> dead_;
  std::set<std::string> slow_;
};

}  // namespace satview
