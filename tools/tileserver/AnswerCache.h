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

// The server's answers kept in memory: a bounded map from tile key to the
// encoded tile as it goes out, forgetting the least recently used entries
// when it holds too many of them or too many bytes. Unlike satview's tile
// cache (a file of tiles as services sent them, with their freshness), it
// lives only as long as the server and keeps only what was answered. Safe to
// share between threads.
class TAnswerCache {
 public:
  using TValue = std::shared_ptr<const std::string>;

  // What an entry costs besides its key and tile bytes: the list node, the
  // index entry and the shared string's control block, rounded up.
  static constexpr size_t kEntryOverhead = 160;

  explicit TAnswerCache(size_t capacity, size_t capacityBytes = static_cast<size_t>(-1));

  // The entry for key, now the most recently used; null when absent.
  TValue Find(const std::string& key);
  // Stores (or replaces) the entry for key as the most recently used. An
  // entry that alone would cost more than the byte bound is not kept.
  void Insert(const std::string& key, TValue value);

  size_t Size() const;
  // What the entries held now cost, by EntryBytes.
  size_t Bytes() const;
  size_t Capacity() const { return capacity_; }
  size_t CapacityBytes() const { return capacityBytes_; }

  static size_t EntryBytes(const std::string& key, const TValue& value) {
    return key.size() + (value ? value->size() : 0) + kEntryOverhead;
  }

 private:
  using TEntry = std::pair<std::string, TValue>;

  void ForgetOldest();

  const size_t capacity_;
  const size_t capacityBytes_;
  mutable std::mutex mutex_;
  std::list<TEntry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<TEntry>::iterator> index_;
  size_t bytes_ = 0;
};

}  // namespace tileserver
