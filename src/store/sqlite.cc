/*
 * Wraps the SQLite C calls so that connections, statements and transactions are released on scope
 * exit. A use of a statement binds its parameters, steps it and reads columns from the current
 * row, and its destructor readies the statement for the next use. Failures come back as false,
 * null or an empty optional, with the reason left on the connection, so it has to be read before
 * another call replaces it.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <vector>

namespace flockscope {

// With statements still unfinalized, sqlite3_close_v2 puts off the real close until the last one
// is finalized.
void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void SqliteFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

bool execSql(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string failureReason(sqlite3* db) {
  if (sqlite3_errcode(db) == SQLITE_NOTADB) return "not an SQLite database";
  return sqlite3_errmsg(db);
}

SqliteStatement prepareLasting(sqlite3* db, const char* sql) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK) {
    sqlite3_finalize(prepared);
    return nullptr;
  }
  return SqliteStatement(prepared);
}

std::optional<std::vector<std::string>> firstColumnTexts(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
  SqliteStatement statement(raw);
  std::vector<std::string> rows;
  int row;
  while ((row = sqlite3_step(raw)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(raw, 0);
    // A NULL becomes an empty text, so there is still one entry per row.
    rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  // The loop also ends on an error, and the rows read until then are dropped rather than passed
  // off as the whole result.
  if (row != SQLITE_DONE) return std::nullopt;
  return rows;
}

StatementUse::~StatementUse() {
  // The reset ends a read left before its last row; it keeps the bindings, so these are cleared
  // separately, lest the next use inherit values or pointers to texts since freed.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

StatementUse& StatementUse::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

StatementUse& StatementUse::bind(int index, std::optional<std::int64_t> value) {
  if (value) {
    sqlite3_bind_int64(statement_, index, *value);
  } else {
    sqlite3_bind_null(statement_, index);
  }
  return *this;
}

StatementUse& StatementUse::bind(int index, std::string_view text) {
  if (text.empty()) {
    sqlite3_bind_null(statement_, index);
  } else {
    sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  return *this;
}

int StatementUse::step() { return sqlite3_step(statement_); }

bool StatementUse::run() { return step() == SQLITE_DONE; }

std::int64_t StatementUse::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

bool StatementUse::null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string StatementUse::text(int column) const {
  const unsigned char* data = sqlite3_column_text(statement_, column);
  if (data == nullptr) return {};
  // The byte count is asked for after the text, so it measures the UTF-8 form, and embedded zero
  // bytes survive.
  return std::string(reinterpret_cast<const char*>(data),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

Transaction::Transaction(sqlite3* db, sqlite3_stmt* begin) : db_(db) {
  if (begin != nullptr) {
    // Inside an open transaction BEGIN fails, active_ stays false and the destructor leaves the
    // outer one alone.
    active_ = sqlite3_step(begin) == SQLITE_DONE;
    sqlite3_reset(begin);
  } else {
    active_ = execSql(db, "BEGIN IMMEDIATE");
  }
}

Transaction::~Transaction() {
  // A failed write may have rolled the transaction back already.
  if (active_ && !sqlite3_get_autocommit(db_)) execSql(db_, "ROLLBACK");
}

bool Transaction::commit(sqlite3_stmt* commit) {
  bool done = commit != nullptr ? sqlite3_step(commit) == SQLITE_DONE : execSql(db_, "COMMIT");
  if (commit != nullptr) sqlite3_reset(commit);
  // After a failed commit active_ stays true, so the destructor still rolls back.
  if (done) active_ = false;
  return done;
}

}  // namespace flockscope
