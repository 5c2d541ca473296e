/*
 * Redraws one terminal line in place with carriage returns, keeping the last text's width so that
 * the next Show or Finish can blank it.
 */
#include "app/ProgressLine.h"

#include <unistd.h>

#include <cstdio>

namespace satview {

TProgressLine::TProgressLine()
    : shown_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

TProgressLine::~TProgressLine() { Finish(); }

void TProgressLine::Show(std::string text) {
  if (!shown_) return;
  // Padding overwrites what a longer earlier line left.
  const size_t length = text.size();
  if (text.size() < width_) text.append(width_ - text.size(), ' ');
  // The unpadded length is kept: after texts of 10 and then 4 characters, width_ is 4.
  width_ = length;
  std::fprintf(stderr, "\r%s", text.c_str());
  std::fflush(stderr);
  dirty_ = true;
}

void TProgressLine::Finish() {
  // Once cleared, a second call, such as the destructor's, prints nothing.
  if (dirty_) std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
  std::fflush(stderr);
  dirty_ = false;
}

std::string TProgressLine::TimeLeft(int64_t done, int64_t total) const {
  if (done <= 0 || done >= total) return {};
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Mean time per finished item times the items left, rounded: 3 of 10 done in 10 s leaves 23 s.
  const long s =
      static_cast<long>(elapsed / static_cast<double>(done) * static_cast<double>(total - done) + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lds", s);
  }
  return text;
}

}  // namespace satview
