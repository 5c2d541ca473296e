#pragma once

#include <cstddef>
#include <string_view>

namespace satview::test {

// This test program's operator new and delete keep a table of the blocks that
// are alive, so that a test can count the copies of a secret the program
// holds, and can make large allocations fail.

// Blocks alive now whose bytes contain text.
int LiveBlocksHolding(std::string_view text);

// From now on an allocation of more than bytes on this thread fails with
// std::bad_alloc;
// 0: none fails. Set back to 0 when the scope ends.
class TFailLargeAllocations {
 public:
  explicit TFailLargeAllocations(size_t bytes);
  ~TFailLargeAllocations();
  TFailLargeAllocations(const TFailLargeAllocations&) = delete;
  TFailLargeAllocations& operator=(const TFailLargeAllocations&) = delete;
};

}  // namespace satview::test
