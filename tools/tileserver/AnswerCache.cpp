/*
 * Keeps entries in a list ordered by use, with an index from key to list node. A hit moves its
 * node to the front, and eviction takes from the back. List, index and byte count change together
 * under one mutex.
 */
#include "tools/tileserver/AnswerCache.h"

namespace tileserver {

TAnswerCache::TAnswerCache(size_t capacity, size_t capacityBytes)
    : capacity_(capacity), capacityBytes_(capacityBytes) {}

TAnswerCache::TValue TAnswerCache::Find(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Splicing relinks the node without copying, so the iterator in the index stays valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

// Needs the mutex held and a non-empty list. The node goes last, because its key is still read to
// erase the index entry.
void TAnswerCache::ForgetOldest() {
  bytes_ -= EntryBytes(order_.back().first, order_.back().second);
  index_.erase(order_.back().first);
  order_.pop_back();
}

void TAnswerCache::Insert(const std::string& key, TValue value) {
  if (capacity_ == 0) return;
  const size_t cost = EntryBytes(key, value);
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it != index_.end()) {
    // The old entry goes first, so that the bound is kept however the new
    // value's size differs from the old one's.
    order_.splice(order_.end(), order_, it->second);
    ForgetOldest();
  }
  if (cost > capacityBytes_) return;
  while (!order_.empty() && (order_.size() >= capacity_ || bytes_ + cost > capacityBytes_)) ForgetOldest();
  order_.emplace_front(key, std::move(value));
  index_.emplace(key, order_.begin());
  bytes_ += cost;
}

size_t TAnswerCache::Size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

size_t TAnswerCache::Bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tileserver
