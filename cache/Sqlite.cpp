/*
 * Wraps SQLite calls so that failures to open, prepare, bind or step all end in
 * TSqliteDatabase::Fail, which words the message, records damage and throws ECacheError. The
 * damage flag set there is what TSqliteWriteTransaction checks before it begins. A statement is
 * bound, stepped, read column by column and then reset; it reports errors through its database,
 * which must therefore outlive it.
 */
#include "cache/Sqlite.h"

#include <limits>

#include "base/Text.h"
#include "cache/CacheError.h"
#include "cache/DamageMark.h"

namespace satview {

namespace {

// What the user should understand from the result codes that mean the file
// itself is at fault rather than this program.
std::string Explain(int rc) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE, 778, gives 10,
  // SQLITE_IOERR.
  switch (rc & 0xff) {
    case SQLITE_NOTADB:
      return "is not a SQLite database";
    case SQLITE_CORRUPT:
      return "is damaged (corrupt or truncated)";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "is locked by another program for too long";
    case SQLITE_READONLY:
      return "is read-only";
    case SQLITE_FULL:
      return "is on a full disk";
    case SQLITE_IOERR:
      return "could not be written (a full disk or quota, a failing device)";
    case SQLITE_CANTOPEN:
      return "cannot be opened";
    default:
      return {};
  }
}

bool MeansDamaged(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

}  // namespace

TSqliteDatabase::TSqliteDatabase(const std::string& path, bool readOnly) : path_(path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  // Even a failed open hands back a handle that must be closed.
  db_.reset(db);
  // db_ already owns the handle, so it is closed when this throws out of the constructor.
  if (rc != SQLITE_OK) Fail(rc, "cannot open it");
  sqlite3_extended_result_codes(db, 1);
}

void TSqliteDatabase::Fail(int rc, std::string_view what) const {
  std::string message = "tile cache " + QuoteForMessage(path_) + ": " + std::string(what);
  const std::string plain = Explain(rc);
  if (!plain.empty()) message += ": the file " + plain;
  // SQLite's own words, when they are about this failure.
  if (db_ != nullptr && (sqlite3_extended_errcode(db_.get()) & 0xff) == (rc & 0xff))
    message += " (" + std::string(sqlite3_errmsg(db_.get())) + ")";
  // Flag and mark are set before the throw, so they hold even if the caller swallows the
  // exception.
  if (MeansDamaged(rc)) {
    damaged_ = true;
    message += kLeftUntouched;
    message += kNotWrittenAgain;
    MarkDamaged(path_, message);
  }
  // The two flags let callers tell a place that cannot be written from a lock; TTileCache stops
  // writing for the rest of the run on the latter.
  const int primary = rc & 0xff;
  throw ECacheError(message,
                    primary == SQLITE_FULL || primary == SQLITE_READONLY || primary == SQLITE_IOERR ||
                        primary == SQLITE_CANTOPEN,
                    primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

void TSqliteDatabase::Exec(const char* sql) {
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, std::string("cannot run ") + sql);
}

TSqliteStatement TSqliteDatabase::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  TSqliteStatement owner(*this, statement);
  if (rc != SQLITE_OK) Fail(rc, std::string("cannot prepare ") + sql);
  return owner;
}

// Binding fails on a statement that was stepped and not reset since, so a reset must come between
// two uses.
TSqliteStatement& TSqliteStatement::Bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(statement_.get(), index, value);
  if (rc != SQLITE_OK) db_->Fail(rc, "cannot bind a value");
  return *this;
}

TSqliteStatement& TSqliteStatement::BindText(int index, std::string_view value) {
  if (value.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    db_->Fail(SQLITE_TOOBIG, "text too long");
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer may go away.
  const int rc = sqlite3_bind_text(statement_.get(), index, value.data(), static_cast<int>(value.size()),
                                   SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_->Fail(rc, "cannot bind a text");
  return *this;
}

TSqliteStatement& TSqliteStatement::BindBlob(int index, std::string_view value) {
  if (value.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    db_->Fail(SQLITE_TOOBIG, "blob too long");
  // A null data pointer is bound as NULL, not as an empty blob.
  const int rc = sqlite3_bind_blob(statement_.get(), index, value.data(), static_cast<int>(value.size()),
                                   SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_->Fail(rc, "cannot bind a blob");
  return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index) {
  const int rc = sqlite3_bind_null(statement_.get(), index);
  if (rc != SQLITE_OK) db_->Fail(rc, "cannot bind a null");
  return *this;
}

bool TSqliteStatement::Step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message has to be taken before the reset clears it.
  try {
    // Fail never returns, so control always leaves through the handler below.
    db_->Fail(rc, std::string("cannot run ") + sqlite3_sql(statement_.get()));
  } catch (...) {
    sqlite3_reset(statement_.get());
    throw;
  }
}

void TSqliteStatement::Run() {
  // Also runs when Step throws. It drops the bindings too, so every parameter must be bound again
  // before the next Run.
  TStatementReset reset(*this);
  while (Step()) {
  }
}

void TSqliteStatement::Reset() {
  // sqlite3_reset repeats the error of the last step; it is ignored here because Step has already
  // raised it. The reset alone would keep the bound values, so they are cleared separately.
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
}

// Ask this before reading the column as another type, since a conversion makes the reported type
// undefined. Int64 gives 0 for NULL, so only this call tells the two apart.
bool TSqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

int64_t TSqliteStatement::Int64(int column) const { return sqlite3_column_int64(statement_.get(), column); }

std::string TSqliteStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_.get(), column);
  // Asked after the text, because fetching it may convert the value and change its length. The
  // explicit size keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(statement_.get(), column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::string TSqliteStatement::Blob(int column) const {
  const void* data = sqlite3_column_blob(statement_.get(), column);
  const int size = sqlite3_column_bytes(statement_.get(), column);
  // SQLite returns a null pointer for an empty blob as well as for NULL, so both come back as an
  // empty string.
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

TSqliteWriteTransaction::TSqliteWriteTransaction(TSqliteDatabase& db) : db_(db) {
  // A write into a damaged file could spread the damage over pages still good.
  if (db_.Damaged()) {
    open_ = false;
    // Passing SQLITE_CORRUPT takes the damage path again, so the refusal carries the same advice
    // as the first report.
    db_.Fail(SQLITE_CORRUPT, "refusing to write");
  }
  // If this throws, the destructor does not run, and no ROLLBACK is sent for a transaction that
  // never began.
  db_.Exec("BEGIN IMMEDIATE");
}

TSqliteWriteTransaction::~TSqliteWriteTransaction() {
  // Calls SQLite directly because Exec could throw from a destructor.
  if (open_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteWriteTransaction::Commit() {
  db_.Exec("COMMIT");
  // Cleared only after COMMIT succeeds; a COMMIT that fails, say on a lock, is still rolled back
  // by the destructor.
  open_ = false;
}

}  // namespace satview
