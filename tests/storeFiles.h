// What the store tests do to a store file behind the store's back: run SQL
// on it through a connection of their own, and open it as a store.
#ifndef FLOCKSCOPE_TESTS_STORE_FILES_H_
#define FLOCKSCOPE_TESTS_STORE_FILES_H_

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "store/postStore.h"

namespace flockscope {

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
  if (!store) throw std::runtime_error(store.failure().message);
  return std::move(*store);
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_TESTS_STORE_FILES_H_
