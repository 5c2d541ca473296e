#include "local/SqliteReadBound.h"

#include <sqlite3.h>

#include <cstdio>

namespace satview {

namespace {

// Virtual machine steps between looks at the clock: often enough to stop
// within a fraction of a millisecond of work, rarely enough to cost nothing.
constexpr int kStepsPerLook = 1000;

}  // namespace

TSqliteReadBound::TSqliteReadBound(sqlite3* db, TReadBound bound) : db_(db), bound_(std::move(bound)) {
  sqlite3_progress_handler(db_, kStepsPerLook, &TSqliteReadBound::OnProgress, this);
}

TSqliteReadBound::~TSqliteReadBound() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

int TSqliteReadBound::OnProgress(void* self) {
  auto* bound = static_cast<TSqliteReadBound*>(self);
  if (!bound->armed_) return 0;
  if (bound->bound_.Clock() < bound->deadline_) return 0;
  bound->expired_ = true;
  return 1;
}

std::string TSqliteReadBound::Text() const {
  const auto ms = bound_.Limit.count();
  char text[64];
  if (ms % 1000 == 0)
    std::snprintf(text, sizeof text, "took longer than %lld s", static_cast<long long>(ms / 1000));
  else
    std::snprintf(text, sizeof text, "took longer than %lld ms", static_cast<long long>(ms));
  return text;
}

TBoundedRead::TBoundedRead(TSqliteReadBound& bound) : bound_(bound) {
  bound_.expired_ = false;
  bound_.deadline_ = bound_.bound_.Clock() + bound_.bound_.Limit;
  bound_.armed_ = true;
}

TBoundedRead::~TBoundedRead() { bound_.armed_ = false; }

}  // namespace satview
