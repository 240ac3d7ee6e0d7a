// What the store keeps of a post besides its texts and client: its kind,
// the account it replies to, mentions, links, counts, language and the
// account a repost passes on; how copies of a post merge them; how a post
// of unknown kind is told; and stores of versions 1 and 2, upgraded in one
// transaction with their posts kept and the new members unknown.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "store/postStore.h"
#include "storeFiles.h"
#include "tempDir.h"

namespace flockscope {
namespace {

constexpr char kDate[] = "Thu Dec 10 20:53:00 +0000 2015";

// Every member of a tweet, to compare as one.
auto membersOf(const Tweet& t) {
  return std::tuple(t.created_at, t.id, t.source, t.text, t.source_form, t.kind, t.reply_to,
                    t.mentions, t.links, t.likes, t.reposts, t.lang, t.reposted, t.user_id);
}

std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A post of plain text `text`, its other members unknown but its date and
// client.
StoredPost plainPost(std::int64_t id, std::string text) {
  StoredPost post;
  post.id = id;
  post.created_at = kDate;
  post.text = std::move(text);
  post.source = "s";
  return post;
}

// The one stored post of `id` of alice, read in the plain form.
std::optional<Tweet> readPost(PostStore& store, std::int64_t id) {
  Result<std::vector<Tweet>> tweets = store.newest("alice", 100, false);
  if (!tweets) return std::nullopt;
  for (const Tweet& tweet : *tweets) {
    if (tweet.id == id) return tweet;
  }
  return std::nullopt;
}

// Posts of every kind, with counts absent, zero and given, lists empty and
// holding texts that JSON must escape; each read back as it was stored,
// in both text forms, under an account with and without a user id, stored
// as copies (storedPost) or as the tweets themselves.
TEST(PostStoreFieldsTest, EveryMemberMakesTheRoundTrip) {
  const std::vector<Tweet> tweets = {
      {.created_at = kDate,
       .id = 50,
       .source = "<a href=\"https://example.invalid\">web</a>",
       .text = "hello @bob and @Carol https://t.co/x",
       .kind = PostKind::kOriginal,
       .mentions = {"bob", "Carol"},
       .links = {"https://example.com/a?b=\"c\"\\d", "https://www.example.org/"},
       .likes = 12,
       .reposts = 3,
       .lang = "en"},
      {.created_at = kDate,
       .id = 40,
       .source = "Web App",
       .text = "@bob yes",
       .source_form = SourceForm::kName,
       .kind = PostKind::kReply,
       .reply_to = "bob",
       .mentions = {"bob"},
       .likes = 0,
       .reposts = 0,
       .lang = "und"},
      {.created_at = kDate,
       .id = 30,
       .source = "",
       .text = "RT @dave: something",
       .source_form = SourceForm::kAbsent,
       .kind = PostKind::kRetweet,
       .reposted = "dave"},
      {.created_at = kDate,
       .id = 20,
       .source = "s",
       .text = "look",
       .kind = PostKind::kQuote,
       .mentions = {"名前", "tab\there", "line\nbreak", "quote\"", "\x01"},
       .links = {"https://twitter.com/eve/status/7"},
       .likes = 5,
       .lang = "ja"},
      {.created_at = kDate,
       .id = 10,
       .source = "s",
       .text = "no counts, reposts only",
       .kind = PostKind::kOriginal,
       .reposts = 9223372036854775807},
  };
  for (auto [full_text, user_id, as_tweets] :
       {std::tuple(false, std::int64_t{0}, false), std::tuple(true, std::int64_t{0}, false),
        std::tuple(false, std::int64_t{42}, false), std::tuple(true, std::int64_t{42}, true),
        std::tuple(false, std::int64_t{42}, true)}) {
    SCOPED_TRACE(testing::Message() << "full text " << full_text << ", user id " << user_id
                                    << ", as tweets " << as_tweets);
    TempDir dir;
    PostStore store = openStore(dir / "posts.db");
    if (as_tweets) {
      ASSERT_FALSE(store.addPage({"alice", user_id}, tweets, full_text));
    } else {
      std::vector<StoredPost> page;
      for (const Tweet& tweet : tweets) page.push_back(storedPost(tweet, full_text));
      ASSERT_FALSE(store.addPage({"alice", user_id}, page));
    }
    Result<std::vector<Tweet>> read = store.newest(AccountKey{"alice", user_id}, 10, full_text);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), tweets.size());
    for (std::size_t i = 0; i < tweets.size(); ++i) {
      Tweet expected = tweets[i];
      expected.user_id = user_id;
      EXPECT_EQ(membersOf((*read)[i]), membersOf(expected)) << tweets[i].id;
    }
    // Absent counts and empty lists are NULL in the file, zero counts 0.
    EXPECT_EQ(query(dir / "posts.db",
                    "SELECT id || ' ' || quote(kind) || ' ' || quote(likes) || ' ' ||"
                    " quote(reposts) || ' ' || quote(mentions) || ' ' || quote(links)"
                    " FROM posts ORDER BY id DESC"),
              "50 0 12 3 '[\"bob\",\"Carol\"]' "
              "'[\"https://example.com/a?b=\\\"c\\\"\\\\d\",\"https://www.example.org/\"]',"
              "40 1 0 0 '[\"bob\"]' NULL,"
              "30 2 NULL NULL NULL NULL,"
              "20 3 5 NULL "
              "'[\"名前\",\"tab\\u0009here\",\"line\\u000abreak\",\"quote\\\"\",\"\\u0001\"]' "
              "'[\"https://twitter.com/eve/status/7\"]',"
              "10 0 NULL 9223372036854775807 NULL NULL");
  }
}

TEST(PostStoreFieldsTest, StoredPostOfATweetKeepsEveryMember) {
  const Tweet tweet{.created_at = kDate,
                    .id = 5,
                    .source = "s",
                    .text = "t",
                    .kind = PostKind::kReply,
                    .reply_to = "bob",
                    .mentions = {"bob"},
                    .links = {"https://a.example/"},
                    .likes = 1,
                    .reposts = 2,
                    .lang = "en",
                    .reposted = "r",
                    .user_id = 9};
  const StoredPost post = storedPost(tweet, false);
  EXPECT_EQ(post.kind, PostKind::kReply);
  EXPECT_EQ(std::tuple(post.reply_to, post.mentions, post.links, post.likes, post.reposts,
                       post.lang, post.reposted),
            std::tuple(tweet.reply_to, tweet.mentions, tweet.links, tweet.likes, tweet.reposts,
                       tweet.lang, tweet.reposted));
}

// Copies of one post, one after the other: each fills in what the store
// lacked and changes nothing it knew, but the counts, of which the higher
// stays; a copy without counts leaves them.
TEST(PostStoreFieldsTest, CopiesFillInWhatWasUnknownAndCountsKeepTheHigher) {
  struct Step {
    const char* what;
    StoredPost copy;
    // What the post then reads as.
    PostKind kind;
    std::string reply_to;
    std::vector<std::string> mentions, links;
    std::optional<std::int64_t> likes, reposts;
    std::string lang;
  };
  auto copy = [](std::optional<PostKind> kind, std::string reply_to,
                 std::vector<std::string> mentions, std::vector<std::string> links,
                 std::optional<std::int64_t> likes, std::optional<std::int64_t> reposts,
                 std::string lang) {
    StoredPost post = plainPost(7, "@bob hi");
    post.kind = kind;
    post.reply_to = std::move(reply_to);
    post.mentions = std::move(mentions);
    post.links = std::move(links);
    post.likes = likes;
    post.reposts = reposts;
    post.lang = std::move(lang);
    return post;
  };
  const Step steps[] = {
      {"a copy that knows little: its kind unknown, likes only",
       copy(std::nullopt, "", {}, {}, 5, std::nullopt, ""),
       PostKind::kOriginal,
       "",
       {},
       {},
       5,
       std::nullopt,
       ""},
      {"a copy that knows more: fills all in, its lower likes passed over",
       copy(PostKind::kReply, "bob", {"bob"}, {"https://a.example/"}, 3, 2, "en"),
       PostKind::kReply,
       "bob",
       {"bob"},
       {"https://a.example/"},
       5,
       2,
       "en"},
      {"a copy that says otherwise: only its higher likes are taken",
       copy(PostKind::kQuote, "carol", {"carol"}, {"https://b.example/"}, 9, std::nullopt, "fr"),
       PostKind::kReply,
       "bob",
       {"bob"},
       {"https://a.example/"},
       9,
       2,
       "en"},
      {"a copy of nothing changes nothing",
       copy(std::nullopt, "", {}, {}, std::nullopt, std::nullopt, ""),
       PostKind::kReply,
       "bob",
       {"bob"},
       {"https://a.example/"},
       9,
       2,
       "en"},
      {"higher reposts, zero likes",
       copy(std::nullopt, "", {}, {}, 0, 40, ""),
       PostKind::kReply,
       "bob",
       {"bob"},
       {"https://a.example/"},
       9,
       40,
       "en"},
  };
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  for (const Step& step : steps) {
    ASSERT_FALSE(store.addPage({"alice"}, {step.copy})) << step.what;
    std::optional<Tweet> read = readPost(store, 7);
    ASSERT_TRUE(read) << step.what;
    EXPECT_EQ(std::tuple(read->kind, read->reply_to, read->mentions, read->links, read->likes,
                         read->reposts, read->lang),
              std::tuple(step.kind, step.reply_to, step.mentions, step.links, step.likes,
                         step.reposts, step.lang))
        << step.what;
  }
  EXPECT_EQ(query(dir / "posts.db", "SELECT count(*) FROM posts"), "1");
}

// A post whose kind the store does not know is a repost when its text
// begins "RT @", passing on the account up to ":", and an original post
// otherwise; a known kind is the kind whatever the text.
TEST(PostStoreFieldsTest, APostOfUnknownKindIsToldFromItsText) {
  const struct Case {
    const char* text;
    std::optional<PostKind> stored;
    std::string reposted;  // stored
    PostKind kind;
    std::string reads_reposted;
  } cases[] = {
      {"RT @dave: hello", std::nullopt, "", PostKind::kRetweet, "dave"},
      {"RT @dave hello", std::nullopt, "", PostKind::kRetweet, ""},
      {"RT @dave: hello", std::nullopt, "Dave", PostKind::kRetweet, "Dave"},
      {"rt @dave: hello", std::nullopt, "", PostKind::kOriginal, ""},
      {"RT dave: hello", std::nullopt, "", PostKind::kOriginal, ""},
      {"@bob hi", std::nullopt, "", PostKind::kOriginal, ""},
      {"hello RT @eve: x", std::nullopt, "", PostKind::kOriginal, ""},
      {"", std::nullopt, "", PostKind::kOriginal, ""},
      {"RT @dave: hello", PostKind::kOriginal, "", PostKind::kOriginal, ""},
      {"RT @dave: hello", PostKind::kQuote, "", PostKind::kQuote, ""},
      {"plain", PostKind::kRetweet, "", PostKind::kRetweet, ""},
      {"RT @fay: known repost", PostKind::kRetweet, "", PostKind::kRetweet, "fay"},
  };
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  std::vector<StoredPost> page;
  std::int64_t id = 0;
  for (const Case& c : cases) {
    StoredPost post = plainPost(++id, c.text);
    post.kind = c.stored;
    post.reposted = c.reposted;
    page.push_back(post);
  }
  ASSERT_FALSE(store.addPage({"alice"}, page));
  id = 0;
  for (const Case& c : cases) {
    std::optional<Tweet> read = readPost(store, ++id);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->kind, c.kind) << c.text;
    EXPECT_EQ(read->reposted, c.reads_reposted) << c.text;
    EXPECT_EQ(read->likes, std::nullopt) << c.text;
  }
}

// What a file changed behind the store's back holds in the new columns is
// read without harm: a kind no post has is unknown, a list that is not an
// array of texts gives what texts it has.
TEST(PostStoreFieldsTest, ValuesNoCopyWroteReadSafely) {
  const struct Case {
    const char* set;
    PostKind kind;
    std::vector<std::string> mentions;
    std::optional<std::int64_t> likes;
  } cases[] = {
      // The text is a repost's: a kind read as unknown is a repost.
      {"kind = 7", PostKind::kRetweet, {}, {}},
      {"kind = -1", PostKind::kRetweet, {}, {}},
      {"kind = 'reply'", PostKind::kRetweet, {}, {}},
      {"kind = 1.5", PostKind::kRetweet, {}, {}},
      {"kind = 1.0", PostKind::kReply, {}, {}},  // stored as 1, the column being INTEGER
      {"kind = 3", PostKind::kQuote, {}, {}},
      {"likes = 'many'", PostKind::kRetweet, {}, {}},
      {"likes = 2.5", PostKind::kRetweet, {}, {}},
      {"likes = -3", PostKind::kRetweet, {}, -3},
      {"mentions = 'not json'", PostKind::kRetweet, {}, {}},
      {"mentions = '{\"a\": \"b\"}'", PostKind::kRetweet, {}, {}},
      {"mentions = '[\"a\", 1, null, \"b\", [\"c\"]]'", PostKind::kRetweet, {"a", "b"}, {}},
      {"mentions = '[\"a\"'", PostKind::kRetweet, {}, {}},
      {"mentions = X'5b22ff225d'", PostKind::kRetweet, {}, {}},
      {"mentions = ''", PostKind::kRetweet, {}, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    {
      PostStore store = openStore(dir / "posts.db");
      ASSERT_FALSE(store.addPage({"alice"}, {plainPost(1, "RT @x: t")})) << c.set;
    }
    ASSERT_EQ(query(dir / "posts.db", std::string("UPDATE posts SET ") + c.set), "") << c.set;
    PostStore store = openStore(dir / "posts.db");
    std::optional<Tweet> read = readPost(store, 1);
    ASSERT_TRUE(read) << c.set;
    EXPECT_EQ(std::tuple(read->kind, read->mentions, read->likes),
              std::tuple(c.kind, c.mentions, c.likes))
        << c.set;
  }
}

// A store of an older version as that version wrote it: two accounts,
// posts with one text form or both, a repost among them, and coverage.
struct OldStore {
  int version;
  const char* tables;
  const char* coverage;  // the rows of its coverage table
  std::vector<PostStore::Interval> kept_coverage;
};

const OldStore kOldStores[] = {
    // Version 1's coverage names no form: dropped.
    {1, kVersion1, "(1, 1, 30)", {}},
    {2, kVersion2, "(1, 0, 1, 30), (1, 1, 20, 30)", {{1, 30}}},
};

std::string oldStoreSql(const OldStore& old) {
  return std::string(old.tables) +
         "INSERT INTO accounts VALUES (1, 'alice', NULL), (2, 'bob', 77);"
         "INSERT INTO posts VALUES"
         " (1, 10, 'Thu Dec 10 20:53:00 +0000 2015', 'plain', NULL, 's', 0),"
         " (1, 20, 'Thu Dec 10 20:54:00 +0000 2015', NULL, 'RT @dave: full', 'Web', 1),"
         " (1, 30, 'Thu Dec 10 20:55:00 +0000 2015', 'RT @eve: a', 'RT @eve: all', NULL, 2),"
         " (2, 40, 'c', 'b', 'B', 's', 0);"
         "INSERT INTO coverage VALUES " +
         old.coverage + ";";
}

const std::string kSchemaRows =
    "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_schema ORDER BY name";

TEST(PostStoreFieldsTest, StoresOfVersions1And2AreUpgradedKeepingTheirPosts) {
  for (const OldStore& old : kOldStores) {
    SCOPED_TRACE(testing::Message() << "version " << old.version);
    TempDir dir;
    std::filesystem::path file = dir / "old.db";
    ASSERT_EQ(query(file, oldStoreSql(old)), "");
    {
      PostStore store = openStore(file);
      Result<std::vector<Tweet>> tweets = store.newest("alice", 10, false);
      ASSERT_TRUE(tweets);
      // {id, text, source, form, kind, reposted}; no post has a reply
      // target, mentions, links, counts or a language.
      using Row =
          std::tuple<std::int64_t, std::string, std::string, SourceForm, PostKind, std::string>;
      std::vector<Row> rows;
      for (const Tweet& t : *tweets) {
        rows.emplace_back(t.id, t.text, t.source, t.source_form, t.kind, t.reposted);
        EXPECT_EQ(
            std::tuple(t.reply_to, t.mentions, t.links, t.likes, t.reposts, t.lang),
            std::tuple(std::string(), std::vector<std::string>(), std::vector<std::string>(),
                       std::optional<std::int64_t>(), std::optional<std::int64_t>(), std::string()))
            << t.id;
        EXPECT_EQ(t.user_id, 0) << t.id;
      }
      EXPECT_EQ(rows,
                (std::vector<Row>{
                    {30, "RT @eve: a", "", SourceForm::kAbsent, PostKind::kRetweet, "eve"},
                    {20, "RT @dave: full", "Web", SourceForm::kName, PostKind::kRetweet, "dave"},
                    {10, "plain", "s", SourceForm::kAnchor, PostKind::kOriginal, ""},
                }));
      EXPECT_EQ((*store.newest("alice", 1, true))[0].text, "RT @eve: all");
      std::vector<Tweet> bob = *store.newest(AccountKey{"", 77}, 10, true);
      ASSERT_EQ(bob.size(), 1u);
      EXPECT_EQ(std::tuple(bob[0].text, bob[0].user_id), std::tuple(std::string("B"), 77));
      EXPECT_EQ(*store.coverage("alice"), old.kept_coverage);
    }
    // The new members are NULL in the file: unknown, not zero.
    EXPECT_EQ(query(file,
                    "SELECT count(*) FROM posts WHERE coalesce(kind, reply_to, mentions, links,"
                    " likes, reposts, lang, reposted) IS NULL"),
              "4");
    EXPECT_EQ(query(file, "PRAGMA user_version"), "3");
    EXPECT_EQ(query(file, "PRAGMA integrity_check"), "ok");
    // Its schema is exactly a new store's, which opens again.
    openStore(dir / "new.db");
    EXPECT_EQ(query(file, kSchemaRows), query(dir / "new.db", kSchemaRows));
    PostStore again = openStore(file);
    // A copy read later fills in what the old post lacked.
    ASSERT_FALSE(again.addPage({"alice"}, {storedPost({.created_at = kDate,
                                                       .id = 10,
                                                       .source = "",
                                                       .text = "plain",
                                                       .kind = PostKind::kReply,
                                                       .reply_to = "bob",
                                                       .likes = 4,
                                                       .reposts = 1,
                                                       .lang = "en"},
                                                      false)}));
    std::optional<Tweet> read = readPost(again, 10);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::tuple(read->text, read->source, read->kind, read->reply_to, read->likes,
                         read->reposts, read->lang),
              std::tuple(std::string("plain"), std::string("s"), PostKind::kReply,
                         std::string("bob"), std::optional<std::int64_t>(4),
                         std::optional<std::int64_t>(1), std::string("en")));
  }
}

// The upgrade runs all its statements, then cannot write them (a file size
// limit stands in for a full disk): the open fails, and the file is byte
// for byte as before, a store of its version that a later open upgrades.
// Another run holds the store open for reading meanwhile, so that the
// shared-memory index already exists and only the upgrade's own writes
// meet the limit.
TEST(PostStoreFieldsTest, AnUpgradeThatCannotBeWrittenLeavesTheStoreAsItWas) {
  for (const OldStore& old : kOldStores) {
    SCOPED_TRACE(testing::Message() << "version " << old.version);
    TempDir dir;
    std::filesystem::path file = dir / "old.db";
    ASSERT_EQ(query(file, "PRAGMA journal_mode = WAL;" + oldStoreSql(old)), "wal");
    const std::string before = readBytes(file);
    const std::string schema = query(file, kSchemaRows);

    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t reader = ::fork();
    if (reader == 0) {
      sqlite3* db = nullptr;
      int ok =
          sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
          sqlite3_exec(db, "SELECT count(*) FROM posts", nullptr, nullptr, nullptr) == SQLITE_OK;
      char byte = ok ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(done[0], &byte, 1);
      sqlite3_close(db);
      ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    ASSERT_TRUE(std::filesystem::exists(dir / "old.db-shm"));

    int status = inChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{.rlim_cur = 1024, .rlim_max = RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      Result<PostStore> store = PostStore::open(file);
      if (store) return 2;
      return store.error().message.starts_with(file.string() + ": cannot upgrade the store: ") ? 0
                                                                                               : 3;
    });
    EXPECT_EQ(status, 0);
    (void)!::write(done[1], "x", 1);
    int reader_status = 0;
    ::waitpid(reader, &reader_status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(old.version));
    EXPECT_EQ(query(file, kSchemaRows), schema);
    EXPECT_EQ(query(file, "SELECT group_concat(id) FROM (SELECT id FROM posts ORDER BY id)"),
              "10,20,30,40");
    EXPECT_EQ(query(file, "PRAGMA integrity_check"), "ok");
    // Without the limit, it upgrades.
    PostStore store = openStore(file);
    EXPECT_EQ(query(file, "PRAGMA user_version"), "3");
    EXPECT_EQ(store.newest("alice", 10, false)->size(), 3u);
  }
}

}  // namespace
}  // namespace flockscope
