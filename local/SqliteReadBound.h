#pragma once

#include <chrono>
#include <functional>
#include <string>

struct sqlite3;

namespace satview {

// The clock a read is timed by, a seam for tests.
using TReadClock = std::function<std::chrono::steady_clock::time_point()>;

// How long one read of an MBTiles file may run. A tile row comes back in
// microseconds; only a "tiles" view that computes (or a crafted file) takes
// longer, and a fill must not wait on it without end.
struct TReadBound {
  std::chrono::milliseconds Limit{10000};
  TReadClock Clock = std::chrono::steady_clock::now;
};

// Puts the bound on a SQLite connection through its progress handler: while
// a TBoundedRead is alive a statement that runs past the limit is
// interrupted (SQLITE_INTERRUPT); other statements run unbounded. The
// connection must outlive this object, which takes the handler off again.
class TSqliteReadBound {
 public:
  TSqliteReadBound(sqlite3* Db, TReadBound Bound);
  ~TSqliteReadBound();
  TSqliteReadBound(const TSqliteReadBound&) = delete;
  TSqliteReadBound& operator=(const TSqliteReadBound&) = delete;

  // Whether the read that ran last was cut off by the bound.
  bool Expired() const { return expired_; }
  // "took longer than 10 s", for the reasons.
  std::string Text() const;

 private:
  friend class TBoundedRead;
  static int OnProgress(void* self);

  sqlite3* db_;
  TReadBound bound_;
  bool armed_ = false;
  bool expired_ = false;
  std::chrono::steady_clock::time_point deadline_{};
};

// One bounded read: the clock runs from construction to destruction.
class TBoundedRead {
 public:
  explicit TBoundedRead(TSqliteReadBound& Bound);
  ~TBoundedRead();
  TBoundedRead(const TBoundedRead&) = delete;
  TBoundedRead& operator=(const TBoundedRead&) = delete;

 private:
  TSqliteReadBound& bound_;
};

}  // namespace satview
