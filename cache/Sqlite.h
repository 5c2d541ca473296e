#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace satview {

// Thin owners of a SQLite connection and its prepared statements. Every
// failure raises ECacheError naming the database file, so a caller never has
// to look at a result code. Values only ever reach SQL through Bind*.

class TSqliteStatement;

// Told with every refusal of an existing file, so that nobody fears the
// cache ate it, and knows the way out.
inline constexpr const char* kLeftUntouched = "; it was left untouched (move it away to start a new cache)";
// Told with damage: the verdict is kept beside the file (DamageMark), so that
// later runs do not write into it either.
inline constexpr const char* kNotWrittenAgain =
    "; no run writes into it until \"satview cache check\" finds it sound or \"satview cache clear\" removes "
    "it";

class TSqliteDatabase {
 public:
  // Opens an existing file for reading and writing (or only reading); never
  // creates one.
  explicit TSqliteDatabase(const std::string& path, bool readOnly = false);
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  // Runs SQL text written in this program (no outside input in it).
  void Exec(const char* sql);
  TSqliteStatement Prepare(const char* sql);
  // The message for a failure of this connection, with the file name. A file
  // found damaged (or not a database at all) is marked so: nothing is written
  // into it through this connection any more, and the mark beside it tells
  // later runs the same.
  [[noreturn]] void Fail(int rc, std::string_view what) const;
  // A damaged page has been read: every later write transaction is refused.
  bool Damaged() const { return damaged_; }

  const std::string& Path() const { return path_; }
  sqlite3* Handle() const { return db_.get(); }

 private:
  struct TClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::string path_;
  std::unique_ptr<sqlite3, TClose> db_;
  mutable bool damaged_ = false;
};

class TSqliteStatement {
 public:
  TSqliteStatement(TSqliteDatabase& db, sqlite3_stmt* statement) : db_(&db), statement_(statement) {}
  TSqliteStatement(TSqliteStatement&&) = default;
  TSqliteStatement& operator=(TSqliteStatement&&) = default;

  // Parameters are numbered from 1, as in SQLite.
  TSqliteStatement& Bind(int index, int64_t value);
  TSqliteStatement& BindText(int index, std::string_view value);
  TSqliteStatement& BindBlob(int index, std::string_view value);
  TSqliteStatement& BindNull(int index);

  // Advances to the next row: true when there is one, false when done.
  bool Step();
  // Runs a statement that returns no rows, then resets it.
  void Run();
  // Makes the statement ready to run again and drops the bound values.
  void Reset();

  bool IsNull(int column) const;
  int64_t Int64(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;

 private:
  struct TFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  TSqliteDatabase* db_;
  std::unique_ptr<sqlite3_stmt, TFinalize> statement_;
};

// Resets a statement when a scope ends, so that it does not keep a read
// snapshot (and with it a WAL checkpoint) open after an early return or throw.
class TStatementReset {
 public:
  explicit TStatementReset(TSqliteStatement& statement) : statement_(statement) {}
  ~TStatementReset() { statement_.Reset(); }
  TStatementReset(const TStatementReset&) = delete;
  TStatementReset& operator=(const TStatementReset&) = delete;

 private:
  TSqliteStatement& statement_;
};

// A write transaction taken at once (BEGIN IMMEDIATE), so that a second
// process waits on the busy time-out instead of failing half-way when a read
// turns into a write. Rolled back unless committed.
class TSqliteWriteTransaction {
 public:
  explicit TSqliteWriteTransaction(TSqliteDatabase& db);
  ~TSqliteWriteTransaction();
  TSqliteWriteTransaction(const TSqliteWriteTransaction&) = delete;
  TSqliteWriteTransaction& operator=(const TSqliteWriteTransaction&) = delete;
  void Commit();

 private:
  TSqliteDatabase& db_;
  bool open_ = true;
};

}  // namespace satview
