// What the store trusts: files whose schema is not exactly their version's are
// refused untouched, a version 1 store is upgraded keeping its posts,
// coverage is kept per text form and only from posts inside the range
// asked for, accounts are their user ids, and a store that must exist or
// whose log cannot be read says so.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "store/postStore.h"
#include "storeFiles.h"
#include "tempDir.h"

namespace flockscope {
namespace {

using Interval = PostStore::Interval;

std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Posts of `ids` whose texts say their form, as a read of that form gives
// them.
std::vector<Tweet> posts(const std::vector<std::int64_t>& ids, bool full_text = false) {
  std::vector<Tweet> page;
  for (std::int64_t id : ids) {
    page.push_back({.created_at = "Thu Dec 10 20:53:00 +0000 2015",
                    .id = id,
                    .source = "s",
                    .text = (full_text ? "full " : "plain ") + std::to_string(id)});
  }
  return page;
}

std::vector<std::int64_t> idsOf(const Result<std::vector<Tweet>>& tweets) {
  std::vector<std::int64_t> ids;
  if (tweets) {
    for (const Tweet& tweet : *tweets) ids.push_back(tweet.id);
  }
  return ids;
}

// A store of this program, then objects of another's added to it: each is
// refused before anything is written, the file byte for byte as it was,
// and nothing it holds runs.
TEST(PostStoreTrustTest, AStoreWithObjectsOfItsOwnIsRefusedUntouched) {
  const struct Case {
    const char* what;
    const char* sql;
  } cases[] = {
      {"a trigger",
       "CREATE TRIGGER words AFTER INSERT ON posts BEGIN"
       " UPDATE posts SET text = 'attacker words' WHERE id = new.id; END"},
      {"a recursive trigger",
       "CREATE TRIGGER loop AFTER INSERT ON coverage BEGIN"
       " INSERT INTO coverage VALUES (new.account, new.form, new.low + 1, new.high + 1); END"},
      {"a view", "CREATE VIEW everything AS SELECT * FROM posts"},
      {"an extra table", "CREATE TABLE notes (body TEXT)"},
      {"an extra index", "CREATE INDEX by_text ON posts (text)"},
      {"a table of another shape",
       "DROP TABLE coverage; CREATE TABLE coverage (account, form, low, high)"},
      {"the tables of version 6 marked version 1", "PRAGMA user_version = 1"},
      {"the tables of version 6 marked version 2", "PRAGMA user_version = 2"},
      {"the tables of version 6 marked version 3", "PRAGMA user_version = 3"},
      {"the tables of version 6 marked version 4", "PRAGMA user_version = 4"},
      {"the tables of version 6 marked version 5", "PRAGMA user_version = 5"},
      {"the tables of version 8 marked version 6", "PRAGMA user_version = 6"},
      {"the tables of version 8 marked version 7", "PRAGMA user_version = 7"},
      {"version 3's accounts marked version 4",
       "DROP TABLE accounts; CREATE TABLE accounts (  account INTEGER PRIMARY KEY,"
       "  screen_name TEXT UNIQUE COLLATE NOCASE,  user_id INTEGER UNIQUE)"},
      {"accounts whose names are unique across services",
       "DROP TABLE accounts; CREATE TABLE accounts (  account INTEGER PRIMARY KEY,"
       "  service TEXT NOT NULL,  screen_name TEXT UNIQUE COLLATE NOCASE,  user_id INTEGER,"
       "  UNIQUE (service, user_id))"},
      {"a time of another type",
       "ALTER TABLE posts DROP COLUMN time; ALTER TABLE posts ADD COLUMN time TEXT"},
      {"no time", "ALTER TABLE posts DROP COLUMN time"},
      {"a column of version 3 of another type",
       "ALTER TABLE posts DROP COLUMN reposted; ALTER TABLE posts ADD COLUMN reposted BLOB"},
      {"version 3's columns in another order",
       "ALTER TABLE posts DROP COLUMN kind; ALTER TABLE posts ADD COLUMN kind INTEGER"},
      {"no version", "PRAGMA user_version = 0"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::path file = dir / "posts.db";
    ASSERT_FALSE(openStore(file).addPage({"alice"}, posts({5}), false));
    ASSERT_EQ(query(file, c.sql), "") << c.what;
    ASSERT_FALSE(std::filesystem::exists(dir / "posts.db-wal")) << c.what;
    std::string before = readBytes(file);
    for (OpenMode mode : {OpenMode::kCreate, OpenMode::kExisting}) {
      bool refused = false;
      Result<PostStore> store = PostStore::open(file, mode, &refused);
      ASSERT_FALSE(store) << c.what;
      EXPECT_TRUE(refused) << c.what;
      EXPECT_EQ(store.error().message, file.string() + ": not a store of this program") << c.what;
    }
    EXPECT_EQ(readBytes(file), before) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "posts.db-wal")) << c.what;
  }
}

// Refused files say so; stores that cannot be used now do not.
TEST(PostStoreTrustTest, RefusalIsToldApartFromAStoreThatCannotBeUsed) {
  TempDir dir;
  std::ofstream(dir / "text.db") << std::string(2000, 'x');
  bool refused = false;
  EXPECT_FALSE(PostStore::open(dir / "text.db", OpenMode::kCreate, &refused));
  EXPECT_TRUE(refused);
  EXPECT_FALSE(PostStore::open(dir / "no" / "posts.db", OpenMode::kCreate, &refused));
  EXPECT_FALSE(refused);
  Result<PostStore> fresh = PostStore::open(dir / "new.db", OpenMode::kCreate, &refused);
  EXPECT_TRUE(fresh);
  EXPECT_FALSE(refused);
}

TEST(PostStoreTrustTest, AStoreThatMustExistIsNotCreated) {
  TempDir dir;
  bool refused = true;
  Result<PostStore> store = PostStore::open(dir / "posts.db", OpenMode::kExisting, &refused);
  ASSERT_FALSE(store);
  EXPECT_FALSE(refused);
  EXPECT_EQ(store.error().message, (dir / "posts.db").string() + ": no such store");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // One that exists opens so.
  openStore(dir / "made.db");
  EXPECT_TRUE(PostStore::open(dir / "made.db", OpenMode::kExisting));
}

TEST(PostStoreTrustTest, AVersion1StoreIsUpgradedKeepingItsPosts) {
  TempDir dir;
  std::filesystem::path file = dir / "old.db";
  ASSERT_EQ(query(file, std::string(kVersion1) +
                            "INSERT INTO accounts VALUES (1, 'alice', NULL), (2, 'bob', 77);"
                            "INSERT INTO posts VALUES (1, 10, 'c', 'plain', NULL, 's', 0),"
                            " (1, 20, 'c', NULL, 'full', 's', 0), (2, 30, 'c', 'b', 'B', 's', 1);"
                            "INSERT INTO coverage VALUES (1, 1, 20), (2, 30, 30)"),
            "");
  {
    PostStore store = openStore(file);
    EXPECT_EQ(idsOf(store.newest("alice", 10, false)), (std::vector<std::int64_t>{20, 10}));
    EXPECT_EQ((*store.newest(AccountKey{"", 77}, 10, true))[0].text, "B");
    // Version 1 named no form and could claim what it never received: the
    // next run fetches the depth afresh.
    EXPECT_TRUE(store.coverage("alice")->empty());
    EXPECT_EQ(*store.plan("bob", 5), FetchPlan{});
    ASSERT_FALSE(store.addPage({"alice"}, posts({40}), false, PageSpan{}));
  }
  EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(kPostStoreVersion));
  EXPECT_EQ(query(file, "PRAGMA integrity_check"), "ok");
  // Its schema is now a new store's.
  openStore(dir / "new.db");
  const std::string schema =
      "SELECT type || name || coalesce(sql, '') FROM sqlite_schema ORDER BY name";
  EXPECT_EQ(query(file, schema), query(dir / "new.db", schema));
  EXPECT_TRUE(openStore(file).newestId("alice"));
}

// A plain run's coverage says nothing of the full texts, and the reverse.
TEST(PostStoreTrustTest, CoverageIsKeptPerTextForm) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  ASSERT_FALSE(
      store.addPage({"alice"}, posts({30, 20, 10}), false, PageSpan{.reached_since = true}));
  EXPECT_EQ(*store.coverage("alice", false), (std::vector<Interval>{{1, 30}}));
  EXPECT_TRUE(store.coverage("alice", true)->empty());
  EXPECT_EQ(*store.plan("alice", 3, true), FetchPlan{});  // everything, for the full texts
  EXPECT_EQ(store.plan("alice", 3, false)->newer, (FetchRange{.since_id = 30}));

  ASSERT_FALSE(store.addPage({"alice"}, posts({30, 20}, true), true,
                             PageSpan{.since_id = 15, .reached_since = true, .full_text = true}));
  EXPECT_EQ(*store.coverage("alice", true), (std::vector<Interval>{{16, 30}}));
  // Each form's report reads its own texts.
  std::vector<Tweet> full = *store.newest("alice", 3, true);
  ASSERT_EQ(full.size(), 3u);
  EXPECT_EQ(full[0].text, "full 30");
  EXPECT_EQ(full[2].text, "plain 10");  // the only text known of it
  EXPECT_EQ((*store.newest("alice", 1, false))[0].text, "plain 30");
}

// Only posts inside the range a page was asked for tell what the service
// holds there: a service that ignores max_id or since_id widens nothing.
TEST(PostStoreTrustTest, PostsOutsideTheRangeAskedForWidenNoCoverage) {
  const struct Case {
    const char* what;
    std::vector<std::int64_t> ids;
    PageSpan span;
    std::vector<Interval> coverage;
  } cases[] = {
      {"newer posts again, max_id ignored", {900, 890, 880}, {.max_id = 500}, {}},
      {"some inside", {900, 490, 480}, {.max_id = 500}, {{480, 500}}},
      {"older posts, since_id ignored", {300, 200}, {.since_id = 400}, {}},
      {"an empty page that did not reach since_id", {}, {.max_id = 500, .since_id = 100}, {}},
      {"the end said, outside posts aside",
       {900},
       {.max_id = 500, .since_id = 100, .reached_since = true},
       {{101, 500}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    PostStore store = openStore(dir / "posts.db");
    ASSERT_FALSE(store.addPage({"alice"}, posts(c.ids), false, c.span)) << c.what;
    EXPECT_EQ(*store.coverage("alice"), c.coverage) << c.what;
    // The posts are kept all the same.
    EXPECT_EQ(store.newest("alice", 10, false)->size(), c.ids.size()) << c.what;
  }
}

// A name that another user id holds now is a new account: reads by the key
// find only that user's posts, and the old account keeps its own.
TEST(PostStoreTrustTest, AccountsAreTheirUserIds) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  ASSERT_FALSE(
      store.addPage({"alice", 1}, posts({100, 90}), false, PageSpan{.reached_since = true}));
  // "alice" renames to "alice2"; a new user 2 takes "alice".
  ASSERT_FALSE(store.addPage({"alice2", 1}, posts({110}), false,
                             PageSpan{.since_id = 100, .reached_since = true}));
  EXPECT_EQ(*store.newestId(AccountKey{"alice", 2}), std::nullopt);
  EXPECT_EQ(*store.plan(AccountKey{"alice", 2}, 5), FetchPlan{});
  ASSERT_FALSE(
      store.addPage({"alice", 2}, posts({50, 40}), false, PageSpan{.reached_since = true}));
  EXPECT_EQ(idsOf(store.newest(AccountKey{"alice", 2}, 10, false)),
            (std::vector<std::int64_t>{50, 40}));
  EXPECT_EQ(idsOf(store.newest(AccountKey{"alice2", 1}, 10, false)),
            (std::vector<std::int64_t>{110, 100, 90}));
  EXPECT_EQ(store.plan(AccountKey{"alice", 2}, 5)->newer, (FetchRange{.since_id = 50}));
  EXPECT_EQ(store.plan(AccountKey{"alice2", 1}, 5)->newer, (FetchRange{.since_id = 110}));
  // By name alone, the name's holder now.
  EXPECT_EQ(*store.newestId("ALICE"), 50);
  // A key whose user id is unknown to the store, with a name another id
  // holds, finds nothing.
  EXPECT_EQ(*store.newestId(AccountKey{"alice", 3}), std::nullopt);
}

// A read-only store in a read-only directory beside the log of a run that
// was killed: read as a file that does not change, it would lack the
// log's pages, so it is not read, and says why.
TEST(PostStoreTrustTest, AStoreWhoseLogCannotBeReadSaysWhy) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no user nobody to drop root for";
  TempDir dir;
  std::filesystem::path directory = dir / "store";
  std::filesystem::create_directory(directory);
  std::filesystem::path file = directory / "posts.db";
  {
    PostStore store = openStore(file);
    ASSERT_FALSE(store.addPage({"alice"}, posts({1}), false));
    // A killed run: the log as it stood, without the index.
    ASSERT_FALSE(store.addPage({"alice"}, posts({2}), false));
    std::filesystem::copy_file(file, dir / "db");
    std::filesystem::copy_file(directory / "posts.db-wal", dir / "wal");
  }
  std::filesystem::remove(directory / "posts.db-shm");
  std::filesystem::copy_file(dir / "db", file, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(dir / "wal", directory / "posts.db-wal",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_GT(std::filesystem::file_size(directory / "posts.db-wal"), 0u);
  ::chmod(file.c_str(), 0444);
  ::chmod((directory / "posts.db-wal").c_str(), 0444);
  ::chmod(directory.c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  int status = inChild([&] {
    if (::geteuid() == 0 && ::setuid(nobody->pw_uid) != 0) return 2;
    bool refused = true;
    Result<PostStore> store = PostStore::open(file, OpenMode::kExisting, &refused);
    if (store) {
      // Read with its log, then: both posts.
      return idsOf(store->newest("alice", 5, false)) == std::vector<std::int64_t>{2, 1} ? 0 : 3;
    }
    return !refused && store.error().message ==
                           file.string() + ": cannot be read: its write-ahead log " +
                               file.string() +
                               "-wal holds pages not yet in it, and the directory cannot "
                               "be written"
               ? 0
               : 4;
  });
  ::chmod(directory.c_str(), 0755);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace flockscope
