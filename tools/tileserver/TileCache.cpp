/*
 * Keeps a list in order of use and a map from key to list node, both guarded by one mutex;
 * splicing a node to the front leaves its iterator in the map valid.
 */
#include "tools/tileserver/TileCache.h"

namespace tileserver {


TTileCache::TTileCache(size_t capacity) : capacity_(capacity) {}

TTileCache::TValue TTileCache::Find(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void TTileCache::Insert(const std::string& key, TValue value) {
  if (capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it != index_.end()) {
    it->second->second = std::move(value);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  // The map entry goes first, because its key is read from the node that pop_back destroys.
  // Capacity 0 has returned above, so a full list has a last node.
  if (order_.size() == capacity_) {
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(key, std::move(value));
  index_.emplace(key, order_.begin());
}

size_t TTileCache::Size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace tileserver
