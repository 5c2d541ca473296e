#include "platform/HttpPeerHealth.h"

namespace satview {

bool THttpPeerHealth::IsDead(const std::string& hostPort) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dead_.count(hostPort) != 0 || slow_.count(hostPort) != 0;
}

void THttpPeerHealth::MarkDead(const std::string& hostPort) {
  std::lock_guard<std::mutex> lock(mutex_);
  dead_.insert(hostPort);
}

void THttpPeerHealth::MarkSlow(const std::string& hostPort) {
  std::lock_guard<std::mutex> lock(mutex_);
  slow_.insert(hostPort);
}

std::string THttpPeerHealth::Why(const std::string& hostPort) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dead_.count(hostPort) != 0 ? "did not answer earlier in this fill"
                                    : "was too slow to answer within the time limit earlier in this fill";
}

}  // namespace satview
