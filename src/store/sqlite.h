// The SQLite pieces the store is made of: owners of a connection and of a
// prepared statement, one use of a statement, and a transaction that rolls
// back unless it is committed.
#ifndef FLOCKSCOPE_STORE_SQLITE_H_
#define FLOCKSCOPE_STORE_SQLITE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace flockscope {

// Closes a connection (sqlite3_close_v2).
struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
// Finalizes a prepared statement.
struct SqliteFinalizer {
  void operator()(sqlite3_stmt* statement) const;
};
using SqliteDatabase = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// Runs `sql` (statements without results but pragmas' rows, which are
// dropped); false with the reason in sqlite3_errmsg on failure.
bool execSql(sqlite3* db, const char* sql);

// Why the connection's last call failed, as a message says it.
std::string failureReason(sqlite3* db);

// `sql` prepared once for the life of the connection; none on failure
// (the reason in sqlite3_errmsg).
SqliteStatement prepareLasting(sqlite3* db, const char* sql);

// The rows of `sql`'s first column as texts; none on failure.
std::optional<std::vector<std::string>> firstColumnTexts(sqlite3* db, const char* sql);

// One use of a prepared statement: binds, steps, and resets it and clears
// its bindings when done. Texts are bound without copying, so they must
// outlive the use.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse();
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  // Binds parameter `index` (from 1) to `value`.
  StatementUse& bind(int index, std::int64_t value);
  // The same; no value is bound as NULL: unknown.
  StatementUse& bind(int index, std::optional<std::int64_t> value);
  // The same of a text; an empty text is bound as NULL: unknown.
  StatementUse& bind(int index, std::string_view text);
  // SQLITE_ROW, SQLITE_DONE or the error.
  int step();
  // step() for a statement that returns no rows: whether it succeeded.
  bool run();

  // The integer of `column` (from 0) of the current row; NULL reads as 0.
  std::int64_t integer(int column) const;
  // Whether `column` of the current row is NULL.
  bool null(int column) const;
  // The text of `column`, copied.
  std::string text(int column) const;

 private:
  sqlite3_stmt* statement_;
};

// One transaction, rolled back when it is left without commit() on any
// path, an exception's included.
class Transaction {
 public:
  // Begins with `begin` (a prepared BEGIN, or none: "BEGIN IMMEDIATE").
  Transaction(sqlite3* db, sqlite3_stmt* begin);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Whether it began.
  bool active() const { return active_; }
  // Commits with `commit` (a prepared COMMIT, or none); false (and rolled
  // back on leaving) when that fails.
  bool commit(sqlite3_stmt* commit = nullptr);

 private:
  sqlite3* db_;
  bool active_ = false;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_STORE_SQLITE_H_
