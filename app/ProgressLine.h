#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace satview {

// One line on standard error, rewritten as work goes on, shown only when
// standard error is a terminal (a log or a pipe gets none of it). Cleared at
// the end so that only the summary stays.
class TProgressLine {
 public:
  TProgressLine();
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // Replaces what the line shows with text.
  void Show(std::string text);
  // Clears the line.
  void Finish();

  // "1m05s" (or "2h03m", "7s"): the time left at the pace so far for the
  // rest of total when done of it took the time since the line was made.
  // Empty when nothing or everything is done.
  std::string TimeLeft(int64_t done, int64_t total) const;

 private:
  bool shown_;
  std::chrono::steady_clock::time_point start_;
  bool dirty_ = false;
  size_t width_ = 0;
};

}  // namespace satview
