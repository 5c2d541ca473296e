#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace satview {

// A growable in-memory byte stream with a read/write position.
class TMemoryStream {
 public:
  int64_t Size() const { return static_cast<int64_t>(data_.size()); }
  int64_t Position() const { return position_; }
  // Moves the position; clamped to 0..Size().
  void SetPosition(int64_t position);
  // Writes at the position, growing the stream as needed; advances the position.
  void Write(const void* buffer, size_t count);
  // Reads up to count bytes from the position; returns how many were read.
  size_t Read(void* buffer, size_t count);
  const uint8_t* Memory() const { return data_.data(); }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace satview

// Names the rest of the program and its users know without a namespace.
using satview::TMemoryStream;
