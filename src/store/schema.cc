#include "store/schema.h"

#include <sqlite3.h>

#include <string_view>

#include "base/createdAt.h"
#include "model/tweet.h"
#include "store/sqlite.h"

namespace flockscope {
namespace {

// The text of each CREATE statement is what sqlite_schema keeps, compared
// exactly: none of them may change once a version is released.

// Version 1's accounts; screen_name is NULL once another account (by user
// id) took the name.
constexpr char kAccountsTableV1[] =
    "CREATE TABLE accounts ("
    "  account INTEGER PRIMARY KEY,"
    "  screen_name TEXT UNIQUE COLLATE NOCASE,"
    "  user_id INTEGER UNIQUE"
    ")";
// Version 4's: an account is of a service ("x"), its name and user id
// unique within it.
constexpr char kAccountsTableV4[] =
    "CREATE TABLE accounts ("
    "  account INTEGER PRIMARY KEY,"
    "  service TEXT NOT NULL,"
    "  screen_name TEXT COLLATE NOCASE,"
    "  user_id INTEGER,"
    "  UNIQUE (service, screen_name),"
    "  UNIQUE (service, user_id)"
    ")";
// Keyed by account and id rather than id alone: each account's posts and
// coverage then agree whatever another account holds.
constexpr char kPostsTable[] =
    "CREATE TABLE posts ("
    "  account INTEGER NOT NULL REFERENCES accounts,"
    "  id INTEGER NOT NULL,"
    "  created_at TEXT,"
    "  text TEXT,"
    "  full_text TEXT,"
    "  source TEXT,"
    "  source_form INTEGER NOT NULL DEFAULT 0,"
    "  PRIMARY KEY (account, id)"
    ")";
constexpr char kCoverageTableV1[] =
    "CREATE TABLE coverage ("
    "  account INTEGER NOT NULL REFERENCES accounts,"
    "  low INTEGER NOT NULL,"
    "  high INTEGER NOT NULL,"
    "  PRIMARY KEY (account, high)"
    ")";
// Disjoint, not touching, per account and form (0 plain, 1 full): every id
// from low to high is covered.
constexpr char kCoverageTableV2[] =
    "CREATE TABLE coverage ("
    "  account INTEGER NOT NULL REFERENCES accounts,"
    "  form INTEGER NOT NULL,"
    "  low INTEGER NOT NULL,"
    "  high INTEGER NOT NULL,"
    "  PRIMARY KEY (account, form, high)"
    ")";
// The members version 3 adds to each post, added to the posts table by a
// new store as by an upgrade, so that both hold one schema. kind: PostKind's
// value; mentions and links: JSON arrays of texts.
constexpr char kPostsColumnsV3[] =
    "ALTER TABLE posts ADD COLUMN kind INTEGER;"
    "ALTER TABLE posts ADD COLUMN reply_to TEXT;"
    "ALTER TABLE posts ADD COLUMN mentions TEXT;"
    "ALTER TABLE posts ADD COLUMN links TEXT;"
    "ALTER TABLE posts ADD COLUMN likes INTEGER;"
    "ALTER TABLE posts ADD COLUMN reposts INTEGER;"
    "ALTER TABLE posts ADD COLUMN lang TEXT;"
    "ALTER TABLE posts ADD COLUMN reposted TEXT;";
// Version 4's: the post's time in seconds since the epoch.
constexpr char kPostsColumnsV4[] = "ALTER TABLE posts ADD COLUMN time INTEGER;";
// Version 5's: whether the post's kind was inferred (1) or stated (0); NULL
// for the posts stored before, of either.
constexpr char kPostsColumnsV5[] = "ALTER TABLE posts ADD COLUMN kind_inferred INTEGER;";
// Version 6's: when the post's counts were read from the service, in
// seconds since the epoch; NULL where unknown.
constexpr char kPostsColumnsV6[] = "ALTER TABLE posts ADD COLUMN counts_read_at INTEGER;";
// Version 8's: the post's own address, where its network gives one; NULL
// where unknown.
constexpr char kPostsColumnsV8[] = "ALTER TABLE posts ADD COLUMN url TEXT;";
// Version 4's accounts in place of version 1's, every account of X, its
// number kept (the posts and coverage name it).
constexpr char kAccountsUpgradeV4[] =
    "CREATE TEMP TABLE accounts_before AS SELECT account, screen_name, user_id FROM accounts;"
    "DROP TABLE accounts;";
constexpr char kAccountsFillV4[] =
    "INSERT INTO accounts (account, service, screen_name, user_id)"
    " SELECT account, 'x', screen_name, user_id FROM temp.accounts_before;"
    "DROP TABLE temp.accounts_before;";

static_assert(static_cast<int>(PostKind::kOriginal) == 0 &&
                  static_cast<int>(PostKind::kReply) == 1 &&
                  static_cast<int>(PostKind::kRetweet) == 2 &&
                  static_cast<int>(PostKind::kQuote) == 3,
              "kinds are stored as their values");
static_assert(kPostStoreApplicationId == 1181504355 && kPostStoreVersion == 8,
              "newStoreSql writes both");

// Layout 7 is not one of this build's: its number is another's.
constexpr bool isLayout(std::int64_t version) {
  return version >= 1 && version <= kPostStoreVersion && version != 7;
}

// The statements that make the tables of layout `version` (1 to 6, 8).
std::string tablesOf(std::int64_t version) {
  std::string tables = std::string(version >= 4 ? kAccountsTableV4 : kAccountsTableV1) + ";" +
                       kPostsTable + ";" + (version == 1 ? kCoverageTableV1 : kCoverageTableV2) +
                       ";";
  if (version >= 3) tables += kPostsColumnsV3;
  if (version >= 4) tables += kPostsColumnsV4;
  if (version >= 5) tables += kPostsColumnsV5;
  if (version >= 6) tables += kPostsColumnsV6;
  if (version >= 8) tables += kPostsColumnsV8;
  return tables;
}

// The schema of layout `version` as readStoreContents lists it; none for a
// version this build does not know.
const std::optional<std::vector<std::string>>& expectedSchema(std::int64_t version) {
  // Made once, in memory, by the statements that make a store's tables.
  static const std::vector<std::optional<std::vector<std::string>>> kSchemas = [] {
    std::vector<std::optional<std::vector<std::string>>> schemas(kPostStoreVersion + 1);
    for (int v = 1; v <= kPostStoreVersion; ++v) {
      if (!isLayout(v)) continue;
      sqlite3* raw = nullptr;
      sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
      SqliteDatabase db(raw);
      if (db && execSql(db.get(), tablesOf(v).c_str())) {
        if (std::optional<StoreContents> contents = readStoreContents(db.get())) {
          schemas[static_cast<std::size_t>(v)] = std::move(contents->schema);
        }
      }
    }
    return schemas;
  }();
  static const std::optional<std::vector<std::string>> kUnknown;
  if (!isLayout(version)) return kUnknown;
  return kSchemas[static_cast<std::size_t>(version)];
}

// SQL function created_at_seconds(text): the time of a created_at text in
// seconds since the epoch, NULL for a text that is no time.
void createdAtSecondsFunction(sqlite3_context* context, int, sqlite3_value** values) {
  const unsigned char* text = sqlite3_value_text(values[0]);
  std::optional<std::int64_t> seconds;
  if (text != nullptr) {
    seconds = createdAtSeconds(
        std::string_view(reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_value_bytes(values[0]))));
  }
  if (seconds) {
    sqlite3_result_int64(context, *seconds);
  } else {
    sqlite3_result_null(context);
  }
}

// Version 4's changes to a store of version 3's tables: accounts of a
// service, and each post's time read from its created_at text.
bool upgradeToVersion4(sqlite3* db) {
  if (sqlite3_create_function(db, "created_at_seconds", 1,
                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                              createdAtSecondsFunction, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  const std::string sql = std::string(kAccountsUpgradeV4) + kAccountsTableV4 + ";" +
                          kAccountsFillV4 + kPostsColumnsV4 +
                          "UPDATE posts SET time = created_at_seconds(created_at)"
                          " WHERE created_at IS NOT NULL;";
  return execSql(db, sql.c_str());
}

}  // namespace

std::optional<StoreContents> readStoreContents(sqlite3* db) {
  // One statement, so one read transaction: another run creating the store
  // at the same time is seen before or after, never half way.
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(
          db,
          "SELECT a.application_id, v.user_version, s.line"
          " FROM pragma_application_id AS a, pragma_user_version AS v"
          " LEFT JOIN (SELECT name, type, type || char(31) || name || char(31) || tbl_name ||"
          "   char(31) || coalesce(sql, '') AS line FROM sqlite_schema) AS s"
          " ORDER BY s.name, s.type",
          -1, &raw, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  SqliteStatement statement(raw);
  StoreContents contents;
  int row;
  while ((row = sqlite3_step(raw)) == SQLITE_ROW) {
    contents.application_id = sqlite3_column_int64(raw, 0);
    contents.version = sqlite3_column_int64(raw, 1);
    if (const unsigned char* line = sqlite3_column_text(raw, 2)) {
      contents.schema.emplace_back(reinterpret_cast<const char*>(line));
    }
  }
  if (row != SQLITE_DONE) return std::nullopt;
  return contents;
}

bool holdsStoreSchema(const StoreContents& contents) {
  return contents.application_id == kPostStoreApplicationId &&
         contents.schema == expectedSchema(contents.version);
}

std::string newStoreSql() {
  return "PRAGMA application_id = 1181504355; PRAGMA user_version = 8;" + tablesOf(8);
}

bool upgradeStore(sqlite3* db, std::int64_t from) {
  std::string sql;
  if (from == 1) sql += std::string("DROP TABLE coverage;") + kCoverageTableV2 + ";";
  if (from <= 2) sql += kPostsColumnsV3;
  if (!execSql(db, sql.c_str())) return false;
  if (from <= 3 && !upgradeToVersion4(db)) return false;
  sql = from <= 4 ? kPostsColumnsV5 : "";
  if (from <= 5) sql += kPostsColumnsV6;
  return execSql(db, (sql + kPostsColumnsV8 + "PRAGMA user_version = 8;").c_str());
}

}  // namespace flockscope
