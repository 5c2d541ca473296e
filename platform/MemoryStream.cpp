/*
 * Holds bytes in one vector, with reads and writes sharing a single position.
 */
#include "platform/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace satview {

void TMemoryStream::SetPosition(int64_t position) { position_ = std::clamp<int64_t>(position, 0, Size()); }

void TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  const size_t end = static_cast<size_t>(position_) + count;
  // With size 10, position 8 and count 4, end is 12: two bytes are overwritten and two added.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ = static_cast<int64_t>(end);
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  // Cannot wrap below zero, since position_ never exceeds Size().
  const size_t available = static_cast<size_t>(Size() - position_);
  const size_t n = std::min(count, available);
  if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

}  // namespace satview
