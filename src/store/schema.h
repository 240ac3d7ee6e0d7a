// The tables of each layout version of the store and the upgrades from one
// to the next (doc/store-layout.md tells the versions apart).
#ifndef FLOCKSCOPE_STORE_SCHEMA_H_
#define FLOCKSCOPE_STORE_SCHEMA_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace flockscope {

// The layout version this build writes and reads (PRAGMA user_version);
// a store of a higher one is refused, one of a lower one upgraded.
inline constexpr int kPostStoreVersion = 8;
// PRAGMA application_id of a store: "FlSc".
inline constexpr std::int32_t kPostStoreApplicationId = 0x466C5363;

// What a file holds, read without writing to it. `schema`: its objects as
// sqlite_schema lists them, one line each (type, name, table, statement),
// in order of name: all a file may run or hold, which must match exactly.
struct StoreContents {
  std::int64_t application_id = 0;
  std::int64_t version = 0;
  std::vector<std::string> schema;
};

// The contents of the connection's file, in one read transaction; none
// when it cannot be read (the reason in sqlite3_errmsg).
std::optional<StoreContents> readStoreContents(sqlite3* db);

// Whether `contents` are a store's of its version, schema and all.
bool holdsStoreSchema(const StoreContents& contents);

// The statements that make a new store: the tables of kPostStoreVersion,
// its application id and version, to be run in one transaction.
std::string newStoreSql();

// Upgrades the store of the connection from version `from` (1 to 6) to
// kPostStoreVersion, within the caller's
// transaction; false on failure, the reason in sqlite3_errmsg.
bool upgradeStore(sqlite3* db, std::int64_t from);

}  // namespace flockscope

#endif  // FLOCKSCOPE_STORE_SCHEMA_H_
