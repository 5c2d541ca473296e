#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tileserver {

// A bounded map from tile key to encoded tile that forgets the least recently
// used entry when full. Safe to share between threads.
class TTileCache {
 public:
  using TValue = std::shared_ptr<const std::string>;

  explicit TTileCache(size_t capacity);

  // The entry for key, now the most recently used; null when absent.
  TValue Find(const std::string& key);
  // Stores (or replaces) the entry for key as the most recently used.
  void Insert(const std::string& key, TValue value);

  size_t Size() const;
  size_t Capacity() const { return capacity_; }

 private:
  using TEntry = std::pair<std::string, TValue>;

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::list<TEntry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<TEntry>::iterator> index_;
};

}  // namespace tileserver
