/*
 * Replaces the global operator new and delete with versions that go through Allocate and Release.
 * Allocate records the new block in a fixed hash table and Release takes it out before freeing it,
 * so LiveBlocksHolding can scan the live blocks for a byte string; one mutex guards the table.
 * TFailLargeAllocations sets a per-thread limit that Allocate checks before it calls malloc.
 */
#include "tests/fetch/TrackedHeap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace satview::test {
namespace {

// Open addressing over a fixed table: it must never allocate itself.
constexpr size_t kSlots = size_t{1} << 20;
// Marks a slot whose block was released. Unlike null it does not end a probe, so a block stored
// further along the same chain can still be found.
void* const kDeleted = reinterpret_cast<void*>(uintptr_t{1});

struct TSlot {
  void* Block;
  size_t Size;
};

TSlot g_slots[kSlots];
std::mutex g_mutex;
// Only the thread that asked has its allocations fail: the peers of a test run
// on threads of their own.
thread_local size_t g_fail_above = 0;

// The shift by 44 keeps the top 20 bits of the 64-bit product, which matches the 2^20 slots, so
// the result needs no mask.
size_t Hash(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 44; }

void Remember(void* block, size_t size) {
  std::lock_guard lock(g_mutex);
  for (size_t i = Hash(block), n = 0; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
    if (g_slots[i].Block == nullptr || g_slots[i].Block == kDeleted) {
      g_slots[i] = {block, size};
      return;
    }
  }
}

void Forget(void* block) {
  std::lock_guard lock(g_mutex);
  for (size_t i = Hash(block), n = 0; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
    if (g_slots[i].Block == nullptr) return;
    if (g_slots[i].Block == block) {
      g_slots[i] = {kDeleted, 0};
      return;
    }
  }
}

void* Allocate(size_t size) {
  const size_t limit = g_fail_above;
  if (limit != 0 && size > limit) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  Remember(block, size);
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  // Must come before free: once freed, the address can be handed to another thread and recorded
  // again, and a late Forget would erase that new entry.
  Forget(block);
  std::free(block);
}

}  // namespace

int LiveBlocksHolding(std::string_view text) {
  // Held for the whole scan: Release needs this lock before it frees, so a listed block stays
  // readable while memmem runs over it.
  std::lock_guard lock(g_mutex);
  int count = 0;
  for (const TSlot& slot : g_slots) {
    if (slot.Block == nullptr || slot.Block == kDeleted || slot.Size < text.size()) continue;
    if (memmem(slot.Block, slot.Size, text.data(), text.size()) != nullptr) ++count;
  }
  return count;
}

TFailLargeAllocations::TFailLargeAllocations(size_t bytes) { g_fail_above = bytes; }
TFailLargeAllocations::~TFailLargeAllocations() { g_fail_above = 0; }

}  // namespace satview::test

void* operator new(size_t size) { return satview::test::Allocate(size); }
void* operator new[](size_t size) { return satview::test::Allocate(size); }
void operator delete(void* block) noexcept { satview::test::Release(block); }
void operator delete[](void* block) noexcept { satview::test::Release(block); }
void operator delete(void* block, size_t) noexcept { satview::test::Release(block); }
void operator delete[](void* block, size_t) noexcept { satview::test::Release(block); }
