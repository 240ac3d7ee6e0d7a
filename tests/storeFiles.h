// What the store tests do to a store file behind the store's back: make it
// a store of an older layout, run SQL on it through a connection of their
// own, and open it as a store.
#ifndef FLOCKSCOPE_TESTS_STORE_FILES_H_
#define FLOCKSCOPE_TESTS_STORE_FILES_H_

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "store/postStore.h"

namespace flockscope {

// The tables of a version 1 store, as that version made them.
inline constexpr char kVersion1[] =
    "PRAGMA application_id = 1181504355;"
    "PRAGMA user_version = 1;"
    "CREATE TABLE accounts ("
    "  account INTEGER PRIMARY KEY,"
    "  screen_name TEXT UNIQUE COLLATE NOCASE,"
    "  user_id INTEGER UNIQUE"
    ");"
    "CREATE TABLE posts ("
    "  account INTEGER NOT NULL REFERENCES accounts,"
    "  id INTEGER NOT NULL,"
    "  created_at TEXT,"
    "  text TEXT,"
    "  full_text TEXT,"
    "  source TEXT,"
    "  source_form INTEGER NOT NULL DEFAULT 0,"
    "  PRIMARY KEY (account, id)"
    ");"
    "CREATE TABLE coverage ("
    "  account INTEGER NOT NULL REFERENCES accounts,"
    "  low INTEGER NOT NULL,"
    "  high INTEGER NOT NULL,"
    "  PRIMARY KEY (account, high)"
    ");";

// Those of a version 2 store: version 1's accounts and posts, coverage per
// text form.
inline constexpr char kVersion2[] =
    "PRAGMA application_id = 1181504355;"
    "PRAGMA user_version = 2;"
    "CREATE TABLE accounts ("
    "  account INTEGER PRIMARY KEY,"
    "  screen_name TEXT UNIQUE COLLATE NOCASE,"
    "  user_id INTEGER UNIQUE"
    ");"
    "CREATE TABLE posts ("
    "  account INTEGER NOT NULL REFERENCES accounts,"
    "  id INTEGER NOT NULL,"
    "  created_at TEXT,"
    "  text TEXT,"
    "  full_text TEXT,"
    "  source TEXT,"
    "  source_form INTEGER NOT NULL DEFAULT 0,"
    "  PRIMARY KEY (account, id)"
    ");"
    "CREATE TABLE coverage ("
    "  account INTEGER NOT NULL REFERENCES accounts,"
    "  form INTEGER NOT NULL,"
    "  low INTEGER NOT NULL,"
    "  high INTEGER NOT NULL,"
    "  PRIMARY KEY (account, form, high)"
    ");";

// Runs `sql` on `file`, created when missing; the first column of each
// row, rows joined by ",". "error: ..." on failure.
inline std::string query(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  PostStore::Database owner(db);
  std::string rows;
  char* error = nullptr;
  int rc = sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int, char** values, char**) {
        auto* text = static_cast<std::string*>(out);
        if (!text->empty()) *text += ",";
        *text += values[0] ? values[0] : "NULL";
        return 0;
      },
      &rows, &error);
  if (rc != SQLITE_OK) {
    rows = std::string("error: ") + (error ? error : "?");
    sqlite3_free(error);
  }
  return rows;
}

// The store in `file`; a test that cannot open it fails with the reason.
inline PostStore openStore(const std::filesystem::path& file) {
  Result<PostStore> store = PostStore::open(file);
  if (!store) throw std::runtime_error(store.error().message);
  return std::move(*store);
}

// Runs `body` in a child process, as another run of the store would: its
// exit status, or -1 when it died.
inline int inChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_TESTS_STORE_FILES_H_
