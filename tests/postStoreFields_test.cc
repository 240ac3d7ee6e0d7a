// What the store keeps of a post besides its texts and client: its kind,
// the account it replies to, mentions, links, counts, language and the
// account a repost passes on; how copies of a post merge them; how a post
// of unknown kind is told; and stores of versions 1 to 3, upgraded in one
// transaction with their posts kept and the members they lacked unknown.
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
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/createdAt.h"
#include "store/postStore.h"
#include "storeFiles.h"
#include "tempDir.h"

namespace flockscope {
namespace {

constexpr char kDate[] = "Thu Dec 10 20:53:00 +0000 2015";

// The time of a created_at text, which must be one.
std::chrono::sys_seconds timeOf(std::string_view created_at) {
  std::optional<std::chrono::sys_seconds> time = createdAtTime(created_at);
  if (!time) throw std::invalid_argument(std::string(created_at));
  return *time;
}

std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A post of text `text`, an original post with a date and a client and no
// other member.
Tweet plainPost(std::int64_t id, std::string text) {
  return {
      .created_at = kDate, .id = id, .source = "s", .text = std::move(text), .time = timeOf(kDate)};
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

// Posts of every kind, one with every member set, with counts absent, zero
// and given, lists empty and holding texts that JSON must escape, times
// with a created_at text, without one (as version 2 reads them) and none.
std::vector<Tweet> postsOfEveryShape() {
  return {
      {.created_at = kDate,
       .id = 60,
       .source = "<a href=\"https://example.invalid\">web</a>",
       .text = "@bob RT @dave: and @Carol https://t.co/x",
       .source_form = SourceForm::kAnchor,
       .kind = PostKind::kRetweet,
       .reply_to = "bob",
       .mentions = {"bob", "Carol"},
       .links = {"https://example.com/a?b=\"c\"\\d", "https://www.example.org/"},
       .likes = 12,
       .reposts = 3,
       .lang = "en",
       .reposted = "dave",
       .user_id = 42,
       .time = timeOf(kDate)},
      {.created_at = kDate,
       .id = 50,
       .source = "<a href=\"https://example.invalid\">web</a>",
       .text = "hello @bob and @Carol https://t.co/x",
       .kind = PostKind::kOriginal,
       .mentions = {"bob", "Carol"},
       .links = {"https://example.com/a?b=\"c\"\\d", "https://www.example.org/"},
       .likes = 12,
       .reposts = 3,
       .lang = "en",
       .time = timeOf(kDate)},
      {.id = 40,
       .source = "Web App",
       .text = "@bob yes",
       .source_form = SourceForm::kName,
       .kind = PostKind::kReply,
       .reply_to = "bob",
       .mentions = {"bob"},
       .likes = 0,
       .reposts = 0,
       .lang = "und",
       .time = std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000))},
      {.created_at = kDate,
       .id = 30,
       .source = "",
       .text = "RT @dave: something",
       .source_form = SourceForm::kAbsent,
       .kind = PostKind::kRetweet,
       .reposted = "dave",
       .time = timeOf(kDate)},
      {.created_at = kDate,
       .id = 20,
       .source = "s",
       .text = "look",
       .kind = PostKind::kQuote,
       .mentions = {"名前", "tab\there", "line\nbreak", "quote\"", "\x01"},
       .links = {"https://twitter.com/eve/status/7"},
       .likes = 5,
       .lang = "ja",
       .time = std::chrono::sys_seconds(std::chrono::seconds(-86'400))},
      {.created_at = "not a time",
       .id = 10,
       .source = "s",
       .text = "no counts, reposts only",
       .kind = PostKind::kOriginal,
       .reposts = 9223372036854775807},
  };
}

// Each reads back equal to what was stored (its author the account's), in
// both text forms, under an account with and without a user id.
TEST(PostStoreFieldsTest, EveryMemberMakesTheRoundTrip) {
  const std::vector<Tweet> tweets = postsOfEveryShape();
  for (auto [full_text, user_id] :
       {std::pair(false, std::int64_t{0}), std::pair(true, std::int64_t{0}),
        std::pair(false, std::int64_t{42}), std::pair(true, std::int64_t{42})}) {
    SCOPED_TRACE(testing::Message() << "full text " << full_text << ", user id " << user_id);
    TempDir dir;
    PostStore store = openStore(dir / "posts.db");
    ASSERT_FALSE(store.addPage({"alice", user_id}, tweets, full_text));
    std::vector<Tweet> expected = tweets;
    for (Tweet& tweet : expected) tweet.user_id = user_id;
    EXPECT_EQ(*store.newest(AccountKey{"alice", user_id}, 10, full_text), expected);
    // Absent counts and empty lists are NULL in the file, zero counts 0.
    EXPECT_EQ(query(dir / "posts.db",
                    "SELECT id || ' ' || quote(kind) || ' ' || quote(likes) || ' ' ||"
                    " quote(reposts) || ' ' || quote(mentions) || ' ' || quote(links)"
                    " FROM posts WHERE id < 60 ORDER BY id DESC"),
              "50 0 12 3 '[\"bob\",\"Carol\"]' "
              "'[\"https://example.com/a?b=\\\"c\\\"\\\\d\",\"https://www.example.org/\"]',"
              "40 1 0 0 '[\"bob\"]' NULL,"
              "30 2 NULL NULL NULL NULL,"
              "20 3 5 NULL "
              "'[\"名前\",\"tab\\u0009here\",\"line\\u000abreak\",\"quote\\\"\",\"\\u0001\"]' "
              "'[\"https://twitter.com/eve/status/7\"]',"
              "10 0 NULL 9223372036854775807 NULL NULL");
    // The created_at text as received, none where the post had none; the
    // time in seconds since the epoch, NULL where unknown.
    EXPECT_EQ(query(dir / "posts.db",
                    "SELECT id || ' ' || quote(created_at) || ' ' || quote(time)"
                    " FROM posts WHERE id <= 40 ORDER BY id DESC"),
              "40 NULL 1700000000,30 'Thu Dec 10 20:53:00 +0000 2015' 1449780780,"
              "20 'Thu Dec 10 20:53:00 +0000 2015' -86400,10 'not a time' NULL");
  }
}

// Copies of one post, one after the other: each fills in what the store
// lacked and changes nothing it knew, but the counts, of which the higher
// stays; a copy without counts leaves them. The post was stored before
// kinds were, so its kind is unknown until a copy tells it.
TEST(PostStoreFieldsTest, CopiesFillInWhatWasUnknownAndCountsKeepTheHigher) {
  const auto at = [](std::int64_t seconds) {
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
  };
  auto copy = [](PostKind kind, std::string reply_to, std::vector<std::string> mentions,
                 std::vector<std::string> links, std::optional<std::int64_t> likes,
                 std::optional<std::int64_t> reposts, std::string lang,
                 std::optional<std::chrono::sys_seconds> time) {
    Tweet post{.id = 7, .text = "@bob hi"};
    post.kind = kind;
    post.reply_to = std::move(reply_to);
    post.mentions = std::move(mentions);
    post.links = std::move(links);
    post.likes = likes;
    post.reposts = reposts;
    post.lang = std::move(lang);
    post.time = time;
    return post;
  };
  const struct Step {
    const char* what;
    Tweet copy;
    Tweet reads;  // the post then
  } steps[] = {
      {"a copy that knows more: fills all in, its lower likes passed over",
       copy(PostKind::kReply, "bob", {"bob"}, {"https://a.example/"}, 3, 2, "en", at(100)),
       copy(PostKind::kReply, "bob", {"bob"}, {"https://a.example/"}, 5, 2, "en", at(100))},
      {"a copy that says otherwise: only its higher likes are taken",
       copy(PostKind::kQuote, "carol", {"carol"}, {"https://b.example/"}, 9, std::nullopt, "fr",
            at(200)),
       copy(PostKind::kReply, "bob", {"bob"}, {"https://a.example/"}, 9, 2, "en", at(100))},
      {"a copy of nothing changes nothing",
       copy(PostKind::kOriginal, "", {}, {}, std::nullopt, std::nullopt, "", std::nullopt),
       copy(PostKind::kReply, "bob", {"bob"}, {"https://a.example/"}, 9, 2, "en", at(100))},
      {"higher reposts, zero likes", copy(PostKind::kOriginal, "", {}, {}, 0, 40, "", std::nullopt),
       copy(PostKind::kReply, "bob", {"bob"}, {"https://a.example/"}, 9, 40, "en", at(100))},
  };
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  const Tweet first = copy(PostKind::kOriginal, "", {}, {}, 5, std::nullopt, "", std::nullopt);
  ASSERT_FALSE(store.addPage({"alice"}, std::span(&first, 1), false));
  ASSERT_EQ(query(dir / "posts.db", "UPDATE posts SET kind = NULL"), "");
  ASSERT_EQ(readPost(store, 7), first);  // an original post, told from its text
  for (const Step& step : steps) {
    ASSERT_FALSE(store.addPage({"alice"}, std::span(&step.copy, 1), false)) << step.what;
    EXPECT_EQ(readPost(store, 7), step.reads) << step.what;
  }
  EXPECT_EQ(query(dir / "posts.db", "SELECT count(*) FROM posts"), "1");
}

// The counts of a live read (a page with a span) are the newest there can
// be: they replace the stored ones, higher or lower, where the read gives
// them; a read of a file after it takes only higher counts.
TEST(PostStoreFieldsTest, ALiveReadRefreshesTheCounts) {
  const struct Step {
    const char* what;
    bool live;
    std::optional<std::int64_t> likes, reposts;
    std::int64_t reads_likes, reads_reposts;
    // When the read's counts were read, and when the stored ones were.
    std::optional<std::int64_t> read_at, reads_read_at;
  } steps[] = {
      {"the first live read", true, 997, 40, 997, 40, 100, 100},
      {"a later live read: the counts as they are now", true, 1992, 30, 1992, 30, 200, 200},
      {"a live read lower again", true, 1500, 35, 1500, 35, 300, 300},
      {"a live read without counts keeps them",
       true,
       std::nullopt,
       std::nullopt,
       1500,
       35,
       {},
       300},
      {"a file's read, lower: passed over", false, 10, 1, 1500, 35, {}, 300},
      {"a file's read, higher: taken, read at an unknown time", false, 1600, 1, 1600, 35, {}, {}},
      {"a live read again", true, 1700, 36, 1700, 36, 400, 400},
  };
  auto seconds = [](std::optional<std::int64_t> at) -> std::optional<std::chrono::sys_seconds> {
    if (!at) return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(*at));
  };
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  for (const Step& step : steps) {
    const Tweet post{.id = 7,
                     .text = "hi",
                     .likes = step.likes,
                     .reposts = step.reposts,
                     .counts_read_at = seconds(step.read_at)};
    std::optional<PageSpan> span;
    if (step.live) span = PageSpan{.max_id = 0, .since_id = 0, .reached_since = false};
    ASSERT_FALSE(store.addPage({"alice"}, std::span(&post, 1), false, span)) << step.what;
    std::optional<Tweet> read = readPost(store, 7);
    ASSERT_TRUE(read) << step.what;
    EXPECT_EQ(read->likes, step.reads_likes) << step.what;
    EXPECT_EQ(read->reposts, step.reads_reposts) << step.what;
    EXPECT_EQ(read->counts_read_at, seconds(step.reads_read_at)) << step.what;
  }
}

// A kind inferred by a reader, with the accounts replied to and reposted,
// gives way to one a later copy states; a stated one never gives way, and
// of two inferred ones, or two stated ones, the first stays. A post stored
// before that was known gives way to a stated copy only.
TEST(PostStoreFieldsTest, AStatedKindReplacesAnInferredOne) {
  using enum PostKind;
  struct Copy {
    PostKind kind;
    std::string reply_to;
    std::string reposted;
    bool inferred;
  };
  auto post = [](const Copy& copy) {
    Tweet made{.id = 7, .text = "@bob @carol see this"};
    made.kind = copy.kind;
    made.reply_to = copy.reply_to;
    made.reposted = copy.reposted;
    made.kind_inferred = copy.inferred;
    return made;
  };
  const struct Case {
    const char* what;
    Copy stored;
    bool stored_before = false;  // its kind_inferred unknown, as version 4 stored it
    Copy copy;
    Copy reads;
  } cases[] = {
      {"inferred original, stated quote",
       {kOriginal, "", "", true},
       false,
       {kQuote, "", "", false},
       {kQuote, "", "", false}},
      {"stated quote, inferred original",
       {kQuote, "", "", false},
       false,
       {kOriginal, "", "", true},
       {kQuote, "", "", false}},
      {"inferred repost, stated original",
       {kRetweet, "", "bob", true},
       false,
       {kOriginal, "", "", false},
       {kOriginal, "", "", false}},
      {"inferred original, inferred quote",
       {kOriginal, "", "", true},
       false,
       {kQuote, "", "", true},
       {kOriginal, "", "", true}},
      {"inferred reply to bob, stated reply to carol",
       {kReply, "bob", "", true},
       false,
       {kReply, "carol", "", false},
       {kReply, "carol", "", false}},
      {"stated reply to bob, stated reply to carol",
       {kReply, "bob", "", false},
       false,
       {kReply, "carol", "", false},
       {kReply, "bob", "", false}},
      {"stated reply to an unknown account, inferred reply to bob",
       {kReply, "", "", false},
       false,
       {kReply, "bob", "", true},
       {kReply, "bob", "", false}},
      {"stored before, stated quote",
       {kOriginal, "", "", false},
       true,
       {kQuote, "", "", false},
       {kQuote, "", "", false}},
      {"stored before, inferred quote",
       {kOriginal, "", "", false},
       true,
       {kQuote, "", "", true},
       {kOriginal, "", "", true}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    PostStore store = openStore(dir / "posts.db");
    const Tweet first = post(c.stored);
    ASSERT_FALSE(store.addPage({"alice"}, std::span(&first, 1), false)) << c.what;
    if (c.stored_before) {
      ASSERT_EQ(query(dir / "posts.db", "UPDATE posts SET kind_inferred = NULL"), "");
    }
    const Tweet copy = post(c.copy);
    ASSERT_FALSE(store.addPage({"alice"}, std::span(&copy, 1), false)) << c.what;
    EXPECT_EQ(readPost(store, 7), post(c.reads)) << c.what;
  }
}

// A post whose kind the store does not know (stored before kinds were) is
// a repost when its text begins "RT @", passing on the account up to ":",
// and an original post otherwise; a known kind is the kind whatever the
// text.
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
  std::vector<Tweet> page;
  std::string unknown;  // the ids of the posts of unknown kind
  std::int64_t id = 0;
  for (const Case& c : cases) {
    Tweet post = plainPost(++id, c.text);
    post.kind = c.stored.value_or(PostKind::kOriginal);
    post.reposted = c.reposted;
    page.push_back(post);
    if (!c.stored) unknown += (unknown.empty() ? "" : ",") + std::to_string(id);
  }
  ASSERT_FALSE(store.addPage({"alice"}, page, false));
  ASSERT_EQ(query(dir / "posts.db", "UPDATE posts SET kind = NULL WHERE id IN (" + unknown + ")"),
            "");
  for (std::size_t i = 0; i < page.size(); ++i) {
    Tweet expected = page[i];
    expected.kind = cases[i].kind;
    expected.reposted = cases[i].reads_reposted;
    EXPECT_EQ(readPost(store, expected.id), expected) << cases[i].text;
  }
}

// What a file changed behind the store's back holds in the members'
// columns is read without harm: a kind no post has is unknown, a list that
// is not an array of texts gives what texts it has, a count or time that
// is not an integer is absent.
TEST(PostStoreFieldsTest, ValuesNoCopyWroteReadSafely) {
  const std::optional<std::chrono::sys_seconds> kTime = timeOf(kDate);
  const struct Case {
    const char* set;
    PostKind kind;
    std::vector<std::string> mentions;
    std::optional<std::int64_t> likes;
    std::optional<std::chrono::sys_seconds> time = timeOf(kDate);
  } cases[] = {
      // The text is a repost's: a kind read as unknown is a repost.
      {"kind = 7", PostKind::kRetweet, {}, {}},
      {"kind = -1", PostKind::kRetweet, {}, {}},
      {"kind = 'reply'", PostKind::kRetweet, {}, {}},
      {"kind = 1.5", PostKind::kRetweet, {}, {}},
      {"kind = 1.0", PostKind::kReply, {}, {}},  // stored as 1, the column being INTEGER
      {"kind = 3", PostKind::kQuote, {}, {}},
      {"kind = 0", PostKind::kOriginal, {}, {}},
      {"likes = 'many'", PostKind::kRetweet, {}, {}},
      {"likes = 2.5", PostKind::kRetweet, {}, {}},
      {"likes = -3", PostKind::kRetweet, {}, -3},
      {"mentions = 'not json'", PostKind::kRetweet, {}, {}},
      {"mentions = '{\"a\": \"b\"}'", PostKind::kRetweet, {}, {}},
      {"mentions = '[\"a\", 1, null, \"b\", [\"c\"]]'", PostKind::kRetweet, {"a", "b"}, {}},
      {"mentions = '[\"a\"'", PostKind::kRetweet, {}, {}},
      {"mentions = X'5b22ff225d'", PostKind::kRetweet, {}, {}},
      {"mentions = ''", PostKind::kRetweet, {}, {}},
      {"time = 'soon'", PostKind::kRetweet, {}, {}, std::nullopt},
      {"time = 2.5", PostKind::kRetweet, {}, {}, std::nullopt},
      {"time = -5", PostKind::kRetweet, {}, {}, std::chrono::sys_seconds(std::chrono::seconds(-5))},
  };
  Tweet repost = plainPost(1, "RT @x: t");
  repost.kind = PostKind::kRetweet;
  repost.reposted = "x";
  ASSERT_EQ(repost.time, kTime);
  for (const Case& c : cases) {
    TempDir dir;
    const Tweet& post = repost;
    {
      PostStore store = openStore(dir / "posts.db");
      ASSERT_FALSE(store.addPage({"alice"}, std::span(&post, 1), false)) << c.set;
    }
    ASSERT_EQ(query(dir / "posts.db", std::string("UPDATE posts SET ") + c.set), "") << c.set;
    PostStore store = openStore(dir / "posts.db");
    Tweet expected = post;
    expected.kind = c.kind;
    expected.mentions = c.mentions;
    expected.likes = c.likes;
    expected.time = c.time;
    EXPECT_EQ(readPost(store, 1), expected) << c.set;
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
    {3, kVersion3, "(1, 0, 1, 30), (1, 1, 20, 30)", {{1, 30}}},
};

std::string oldStoreSql(const OldStore& old) {
  return std::string(old.tables) +
         "INSERT INTO accounts VALUES (1, 'alice', NULL), (2, 'bob', 77);"
         "INSERT INTO posts (account, id, created_at, text, full_text, source, source_form)"
         " VALUES"
         " (1, 10, 'Thu Dec 10 20:53:00 +0000 2015', 'plain', NULL, 's', 0),"
         " (1, 20, 'Thu Dec 10 20:54:00 +0000 2015', NULL, 'RT @dave: full', 'Web', 1),"
         " (1, 30, 'Thu Dec 10 20:55:00 +0000 2015', 'RT @eve: a', 'RT @eve: all', NULL, 2),"
         " (2, 40, 'c', 'b', 'B', 's', 0);"
         "INSERT INTO coverage VALUES " +
         old.coverage + ";";
}

const std::string kSchemaRows =
    "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_schema ORDER BY name";

TEST(PostStoreFieldsTest, OlderStoresAreUpgradedKeepingTheirPosts) {
  for (const OldStore& old : kOldStores) {
    SCOPED_TRACE(testing::Message() << "version " << old.version);
    TempDir dir;
    std::filesystem::path file = dir / "old.db";
    ASSERT_EQ(query(file, oldStoreSql(old)), "");
    {
      PostStore store = openStore(file);
      // The kinds told from the texts; no post has a reply target,
      // mentions, links, counts or a language; the times read from the
      // created_at texts.
      const std::vector<Tweet> alice = {
          {.created_at = "Thu Dec 10 20:55:00 +0000 2015",
           .id = 30,
           .text = "RT @eve: a",
           .source_form = SourceForm::kAbsent,
           .kind = PostKind::kRetweet,
           .reposted = "eve",
           .time = timeOf("Thu Dec 10 20:55:00 +0000 2015")},
          {.created_at = "Thu Dec 10 20:54:00 +0000 2015",
           .id = 20,
           .source = "Web",
           .text = "RT @dave: full",
           .source_form = SourceForm::kName,
           .kind = PostKind::kRetweet,
           .reposted = "dave",
           .time = timeOf("Thu Dec 10 20:54:00 +0000 2015")},
          {.created_at = kDate, .id = 10, .source = "s", .text = "plain", .time = timeOf(kDate)},
      };
      EXPECT_EQ(*store.newest("alice", 10, false), alice);
      EXPECT_EQ((*store.newest("alice", 1, true))[0].text, "RT @eve: all");
      EXPECT_EQ(*store.newest(AccountKey{"", 77}, 10, true),
                (std::vector<Tweet>{
                    {.created_at = "c", .id = 40, .source = "s", .text = "B", .user_id = 77}}));
      EXPECT_EQ(*store.coverage("alice"), old.kept_coverage);
    }
    // The members they lacked are NULL in the file: unknown, not zero; the
    // accounts are X's, under their numbers.
    EXPECT_EQ(query(file,
                    "SELECT count(*) FROM posts WHERE coalesce(kind, reply_to, mentions, links,"
                    " likes, reposts, lang, reposted) IS NULL"),
              "4");
    EXPECT_EQ(query(file, "SELECT id || ' ' || quote(time) FROM posts ORDER BY id"),
              "10 1449780780,20 1449780840,30 1449780900,40 NULL");
    EXPECT_EQ(query(file,
                    "SELECT account || service || screen_name || coalesce(user_id, '')"
                    " FROM accounts ORDER BY account"),
              "1xalice,2xbob77");
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(kPostStoreVersion));
    EXPECT_EQ(query(file, "PRAGMA integrity_check"), "ok");
    // Its schema is exactly a new store's, which opens again.
    openStore(dir / "new.db");
    EXPECT_EQ(query(file, kSchemaRows), query(dir / "new.db", kSchemaRows));
    PostStore again = openStore(file);
    // A copy read later fills in what the old post lacked.
    const Tweet later{.created_at = kDate,
                      .id = 10,
                      .source = "",
                      .text = "plain",
                      .kind = PostKind::kReply,
                      .reply_to = "bob",
                      .likes = 4,
                      .reposts = 1,
                      .lang = "en",
                      .time = timeOf(kDate)};
    ASSERT_FALSE(again.addPage({"alice"}, std::span(&later, 1), false));
    Tweet filled = later;
    filled.source = "s";
    EXPECT_EQ(readPost(again, 10), filled);
  }
}

// A version 3 store whose posts hold every member it had: upgraded, each
// reads back as it was, with its time from its created_at text; accounts
// keep their names, user ids, posts and coverage.
TEST(PostStoreFieldsTest, AVersion3StoreKeepsEveryMemberOfItsPosts) {
  TempDir dir;
  std::filesystem::path file = dir / "old.db";
  ASSERT_EQ(query(file, std::string(kVersion3) +
                            "INSERT INTO accounts VALUES (1, 'Alice', 5), (2, 'bob', NULL);"
                            "INSERT INTO posts VALUES"
                            " (1, 12, 'Thu Dec 10 20:53:00 +0000 2015', 'hi @bob', 'hi @bob!',"
                            "  '<a>w</a>', 0, 1, 'bob', '[\"bob\"]', '[\"https://a.example/\"]',"
                            "  3, 4, 'en', NULL),"
                            " (1, 11, 'Thu Dec 10 20:53:00 +0000 2015', NULL, 'RT @eve: x',"
                            "  'App', 1, 2, NULL, '[\"eve\"]', NULL, NULL, 0, 'und', 'eve'),"
                            " (2, 9, 'Wed Dec 09 10:00:00 +0000 2015', 'q', NULL, NULL, 2, 3,"
                            "  NULL, NULL, NULL, 0, NULL, NULL, NULL);"
                            "INSERT INTO coverage VALUES (1, 0, 12, 12), (1, 1, 1, 12),"
                            " (2, 0, 1, 9)"),
            "");
  PostStore store = openStore(file);
  EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(kPostStoreVersion));
  const std::vector<Tweet> alice = {
      {.created_at = kDate,
       .id = 12,
       .source = "<a>w</a>",
       .text = "hi @bob!",
       .kind = PostKind::kReply,
       .reply_to = "bob",
       .mentions = {"bob"},
       .links = {"https://a.example/"},
       .likes = 3,
       .reposts = 4,
       .lang = "en",
       .user_id = 5,
       .time = timeOf(kDate)},
      {.created_at = kDate,
       .id = 11,
       .source = "App",
       .text = "RT @eve: x",
       .source_form = SourceForm::kName,
       .kind = PostKind::kRetweet,
       .mentions = {"eve"},
       .reposts = 0,
       .lang = "und",
       .reposted = "eve",
       .user_id = 5,
       .time = timeOf(kDate)},
  };
  EXPECT_EQ(*store.newest(AccountKey{"alice", 5}, 10, true), alice);
  EXPECT_EQ((*store.newest("ALICE", 1, false))[0].text, "hi @bob");
  EXPECT_EQ(*store.newest("bob", 10, false),
            (std::vector<Tweet>{{.created_at = "Wed Dec 09 10:00:00 +0000 2015",
                                 .id = 9,
                                 .text = "q",
                                 .source_form = SourceForm::kAbsent,
                                 .kind = PostKind::kQuote,
                                 .likes = 0,
                                 .time = timeOf("Wed Dec 09 10:00:00 +0000 2015")}}));
  EXPECT_EQ(*store.coverage(AccountKey{"alice", 5}), (std::vector<PostStore::Interval>{{12, 12}}));
  EXPECT_EQ(*store.coverage(AccountKey{"alice", 5}, true),
            (std::vector<PostStore::Interval>{{1, 12}}));
  EXPECT_EQ(*store.coverage("bob"), (std::vector<PostStore::Interval>{{1, 9}}));
  EXPECT_EQ(*store.userIdOf(AccountKey{"alice"}), 5);
  // The accounts are X's: a key of X finds them, and writes go on.
  EXPECT_EQ(*store.newestId(AccountKey{"bob", 0, Service::kX}), 9);
  const Tweet next = plainPost(13, "next");
  ASSERT_FALSE(store.addPage({"alice", 5}, std::span(&next, 1), false));
  EXPECT_EQ(*store.newestId("alice"), 13);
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
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(kPostStoreVersion));
    EXPECT_EQ(store.newest("alice", 10, false)->size(), 3u);
  }
}

// Two reads of a post merge alike in the store and in memory (mergeCopy),
// member by member.
TEST(PostStoreFieldsTest, CopiesMergeInMemoryAsInTheStore) {
  using enum PostKind;
  const auto at = [](std::int64_t seconds) {
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
  };
  Tweet bare{.id = 7};
  bare.kind_inferred = true;
  Tweet full{.created_at = kDate, .id = 7, .source = "Web", .text = "@bob look"};
  full.source_form = SourceForm::kName;
  full.kind = kReply;
  full.reply_to = "bob";
  full.mentions = {"bob"};
  full.links = {"https://a.example/"};
  full.likes = 4;
  full.reposts = 1;
  full.lang = "en";
  full.time = at(100);
  full.url = "https://bsky.app/profile/a.b/post/3kq2bmj4ebc2s";
  Tweet other = full;
  other.created_at = "Wed Dec 09 10:00:00 +0000 2015";
  other.source = "<a>App</a>";
  other.source_form = SourceForm::kAnchor;
  other.text = "another text";
  other.reply_to = "carol";
  other.mentions = {"carol"};
  other.links = {"https://b.example/"};
  other.likes = 2;
  other.reposts = 6;
  other.lang = "fr";
  other.time = at(200);
  other.url = "https://bsky.app/profile/c.d/post/3kq2bmj4ebc2k";
  Tweet higher = full;
  higher.reposts = 6;
  Tweet inferred_original{.id = 7, .text = "look"};
  inferred_original.kind_inferred = true;
  Tweet stated_quote{.id = 7, .text = "look", .kind = kQuote};
  Tweet inferred_repost{.id = 7, .text = "RT @dave: look", .kind = kRetweet};
  inferred_repost.reposted = "dave";
  inferred_repost.kind_inferred = true;
  Tweet stated_original{.id = 7, .text = "RT @dave: look"};
  const struct Case {
    const char* what;
    Tweet held;
    Tweet copy;
    Tweet merged;
  } cases[] = {
      {"a bare post filled in whole", bare, full, full},
      {"a whole post changed by nothing", full, bare, full},
      {"a whole post keeps its members, the higher counts taken", full, other, higher},
      {"an inferred kind takes a stated one", inferred_original, stated_quote, stated_quote},
      {"a stated kind keeps it", stated_quote, inferred_original, stated_quote},
      {"an inferred repost takes a stated original", inferred_repost, stated_original,
       stated_original},
  };
  for (const Case& c : cases) {
    Tweet merged = c.held;
    mergeCopy(merged, c.copy);
    EXPECT_EQ(merged, c.merged) << c.what << " (in memory)";
    TempDir dir;
    PostStore store = openStore(dir / "posts.db");
    ASSERT_FALSE(store.addPage({"alice"}, std::span(&c.held, 1), false)) << c.what;
    ASSERT_FALSE(store.addPage({"alice"}, std::span(&c.copy, 1), false)) << c.what;
    EXPECT_EQ(readPost(store, 7), c.merged) << c.what << " (in the store)";
  }
}

// A version 4 store gains whether each post's kind was inferred, unknown
// for the posts it held: a stated copy replaces their kinds.
TEST(PostStoreFieldsTest, AVersion4StoreIsUpgradedWithKindsOfUnknownOrigin) {
  TempDir dir;
  std::filesystem::path file = dir / "old.db";
  {
    PostStore store = openStore(file);
    const Tweet original{.id = 7, .text = "see this", .kind = PostKind::kOriginal};
    ASSERT_FALSE(store.addPage({"alice"}, std::span(&original, 1), false));
  }
  ASSERT_EQ(query(file,
                  "ALTER TABLE posts DROP COLUMN url; ALTER TABLE posts DROP COLUMN counts_read_at;"
                  "ALTER TABLE posts DROP COLUMN kind_inferred; PRAGMA user_version = 4"),
            "");
  {
    PostStore store = openStore(file);
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(kPostStoreVersion));
    EXPECT_EQ(query(file, "SELECT quote(kind_inferred) FROM posts"), "NULL");
    const Tweet quote{.id = 7, .text = "see this", .kind = PostKind::kQuote};
    ASSERT_FALSE(store.addPage({"alice"}, std::span(&quote, 1), false));
    EXPECT_EQ(readPost(store, 7), quote);
  }
  openStore(dir / "new.db");
  EXPECT_EQ(query(file, kSchemaRows), query(dir / "new.db", kSchemaRows));
}

// A version 5 store gains when each post's counts were read, unknown for the
// posts it held, until a live read gives them again.
TEST(PostStoreFieldsTest, AVersion5StoreIsUpgradedWithCountsReadAtUnknownTimes) {
  TempDir dir;
  std::filesystem::path file = dir / "old.db";
  const std::chrono::sys_seconds read_at(std::chrono::seconds(1'700'000'000));
  const Tweet post{.id = 7, .text = "hi", .likes = 997, .counts_read_at = read_at};
  {
    PostStore store = openStore(file);
    ASSERT_FALSE(store.addPage({"alice"}, std::span(&post, 1), false));
  }
  ASSERT_EQ(query(file,
                  "ALTER TABLE posts DROP COLUMN url; ALTER TABLE posts DROP COLUMN counts_read_at;"
                  " PRAGMA user_version = 5"),
            "");
  {
    PostStore store = openStore(file);
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(kPostStoreVersion));
    EXPECT_EQ(query(file, "SELECT quote(counts_read_at) FROM posts"), "NULL");
    Tweet unknown = post;
    unknown.counts_read_at.reset();
    EXPECT_EQ(readPost(store, 7), unknown);
    Tweet live = post;
    live.likes = 1992;
    ASSERT_FALSE(store.addPage({"alice"}, std::span(&live, 1), false,
                               PageSpan{.max_id = 0, .since_id = 0, .reached_since = false}));
    EXPECT_EQ(readPost(store, 7), live);
  }
  openStore(dir / "new.db");
  EXPECT_EQ(query(file, kSchemaRows), query(dir / "new.db", kSchemaRows));
}

// A version 6 store gains each post's own address, unknown for the posts
// it held until a read gives it; a post's address is kept as its network's
// account's, one of Bluesky apart from X's of the same name.
TEST(PostStoreFieldsTest, AVersion6StoreIsUpgradedWithAddressesUnknown) {
  TempDir dir;
  std::filesystem::path file = dir / "old.db";
  const Tweet post{.id = 7, .text = "hi", .url = "https://bsky.app/profile/a.b/post/3kq2bmj4ebc2s"};
  const AccountKey bluesky{.screen_name = "a.b", .user_id = 0, .service = Service::kBluesky};
  {
    PostStore store = openStore(file);
    ASSERT_FALSE(store.addPage(bluesky, std::span(&post, 1), false));
    Result<std::vector<Tweet>> held = store.newest(bluesky, 5, false);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 1u);
    EXPECT_EQ(held->front().url, post.url);
    Result<std::vector<Tweet>> of_x = store.newest(AccountKey{.screen_name = "a.b"}, 5, false);
    ASSERT_TRUE(of_x);
    EXPECT_TRUE(of_x->empty()) << "the X account of the same name holds none of them";
  }
  ASSERT_EQ(query(file, "ALTER TABLE posts DROP COLUMN url; PRAGMA user_version = 6"), "");
  {
    PostStore store = openStore(file);
    EXPECT_EQ(query(file, "PRAGMA user_version"), "8");
    EXPECT_EQ(query(file, "SELECT quote(url) FROM posts"), "NULL");
    Result<std::vector<Tweet>> held = store.newest(bluesky, 5, false);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 1u);
    EXPECT_EQ(held->front().url, "");
    ASSERT_FALSE(store.addPage(bluesky, std::span(&post, 1), false));
    held = store.newest(bluesky, 5, false);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->front().url, post.url);
  }
  openStore(dir / "new.db");
  EXPECT_EQ(query(file, kSchemaRows), query(dir / "new.db", kSchemaRows));
}

}  // namespace
}  // namespace flockscope
