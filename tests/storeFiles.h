// What the store tests do to a store file behind the store's back: make it
// a store of an older layout, run SQL on it through a connection of their
// own, and open it as a store; and readable failure output of what the
// store gives back.
#ifndef FLOCKSCOPE_TESTS_STORE_FILES_H_
#define FLOCKSCOPE_TESTS_STORE_FILES_H_

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

// The coverage of versions 2 to 6: per account and text form.
#define FLOCKSCOPE_COVERAGE_TABLE_V2                \
  "CREATE TABLE coverage ("                         \
  "  account INTEGER NOT NULL REFERENCES accounts," \
  "  form INTEGER NOT NULL,"                        \
  "  low INTEGER NOT NULL,"                         \
  "  high INTEGER NOT NULL,"                        \
  "  PRIMARY KEY (account, form, high)"             \
  ");"

// The posts of versions 1 and 2, to which later versions add columns.
#define FLOCKSCOPE_POSTS_TABLE                      \
  "CREATE TABLE posts ("                            \
  "  account INTEGER NOT NULL REFERENCES accounts," \
  "  id INTEGER NOT NULL,"                          \
  "  created_at TEXT,"                              \
  "  text TEXT,"                                    \
  "  full_text TEXT,"                               \
  "  source TEXT,"                                  \
  "  source_form INTEGER NOT NULL DEFAULT 0,"       \
  "  PRIMARY KEY (account, id)"                     \
  ");"

// The tables of a version 2 store: version 1's accounts and posts, coverage
// per text form (version 3 made the same, then added columns to posts).
#define FLOCKSCOPE_VERSION_2_TABLES           \
  "CREATE TABLE accounts ("                   \
  "  account INTEGER PRIMARY KEY,"            \
  "  screen_name TEXT UNIQUE COLLATE NOCASE," \
  "  user_id INTEGER UNIQUE"                  \
  ");" FLOCKSCOPE_POSTS_TABLE FLOCKSCOPE_COVERAGE_TABLE_V2

// The columns version 3 added to the posts.
#define FLOCKSCOPE_POSTS_COLUMNS_V3               \
  "ALTER TABLE posts ADD COLUMN kind INTEGER;"    \
  "ALTER TABLE posts ADD COLUMN reply_to TEXT;"   \
  "ALTER TABLE posts ADD COLUMN mentions TEXT;"   \
  "ALTER TABLE posts ADD COLUMN links TEXT;"      \
  "ALTER TABLE posts ADD COLUMN likes INTEGER;"   \
  "ALTER TABLE posts ADD COLUMN reposts INTEGER;" \
  "ALTER TABLE posts ADD COLUMN lang TEXT;"       \
  "ALTER TABLE posts ADD COLUMN reposted TEXT;"

// Those of a version 2 store.
inline constexpr char kVersion2[] =
    "PRAGMA application_id = 1181504355;"
    "PRAGMA user_version = 2;" FLOCKSCOPE_VERSION_2_TABLES;

// Those of a version 3 store, made as that version made them: version 2's
// tables, then the members it added to each post.
inline constexpr char kVersion3[] =
    "PRAGMA application_id = 1181504355;"
    "PRAGMA user_version = 3;" FLOCKSCOPE_VERSION_2_TABLES FLOCKSCOPE_POSTS_COLUMNS_V3;

// Those of a version 6 store, made as that version made a new one: accounts
// of a service, the posts with every column versions 3 to 6 added, coverage
// per account and text form.
inline constexpr char kVersion6[] =
    "PRAGMA application_id = 1181504355;"
    "PRAGMA user_version = 6;"
    "CREATE TABLE accounts ("
    "  account INTEGER PRIMARY KEY,"
    "  service TEXT NOT NULL,"
    "  screen_name TEXT COLLATE NOCASE,"
    "  user_id INTEGER,"
    "  UNIQUE (service, screen_name),"
    "  UNIQUE (service, user_id)"
    ");" FLOCKSCOPE_POSTS_TABLE FLOCKSCOPE_COVERAGE_TABLE_V2 FLOCKSCOPE_POSTS_COLUMNS_V3
    "ALTER TABLE posts ADD COLUMN time INTEGER;"
    "ALTER TABLE posts ADD COLUMN kind_inferred INTEGER;"
    "ALTER TABLE posts ADD COLUMN counts_read_at INTEGER;";

// Makes a store's coverage table that of versions 2 to 6, empty.
inline constexpr char kCoverageOfVersions2To6[] =
    "DROP TABLE coverage;" FLOCKSCOPE_COVERAGE_TABLE_V2;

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

// Readable failure output of posts, plans and coverage.
inline void PrintTo(const Tweet& post, std::ostream* out) {
  auto print = [out](const auto& value, auto& self) -> void {
    using T = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_same_v<T, std::string>) {
      *out << '"' << value << '"';
    } else if constexpr (std::is_enum_v<T>) {
      *out << static_cast<int>(value);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      *out << '[';
      for (const std::string& text : value) self(text, self), *out << ' ';
      *out << ']';
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>> ||
                         std::is_same_v<T, std::optional<std::chrono::sys_seconds>>) {
      if (value) {
        self(*value, self);
      } else {
        *out << "none";
      }
    } else if constexpr (std::is_same_v<T, std::chrono::sys_seconds>) {
      *out << value.time_since_epoch().count() << 's';
    } else {
      *out << value;
    }
  };
  *out << '{';
  forEachMember(post, [&](std::string_view name, const auto& member) {
    *out << name << '=';
    print(member, print);
    *out << ' ';
  });
  *out << '}';
}
inline void PrintTo(const FetchRange& range, std::ostream* out) {
  *out << "(" << range.since_id << ", " << range.max_id << "]";
}
inline void PrintTo(const FetchPlan& plan, std::ostream* out) {
  *out << "newer ";
  PrintTo(plan.newer, out);
  *out << " gaps";
  for (const FetchRange& gap : plan.gaps) {
    *out << " ";
    PrintTo(gap, out);
  }
}
inline void PrintTo(const IdInterval& interval, std::ostream* out) {
  *out << "[" << interval.low << ", " << interval.high << "]";
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_TESTS_STORE_FILES_H_
