// The local store of posts, on real SQLite files in a temporary directory:
// its layout, the merging of copies of a post, accounts, coverage and fetch
// plans, refused files, failed writes, concurrent runs and killed runs.
#include "store/postStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <sstream>

#include "base/createdAt.h"
#include "storeFiles.h"
#include "tempDir.h"

namespace flockscope {
namespace {

using Interval = PostStore::Interval;

// Binary mode keeps each byte as it is on disk, so two readings can be compared for change. A file
// that cannot be opened reads as an empty string.
std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the caller opens it. What the file held before is dropped.
void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// missing file gives 0, so a check for 0600 also fails when the file was not made at all.
unsigned modeOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777u;
}

Tweet post(std::int64_t id, std::string text = "text") {
  return {.created_at = "Thu Dec 10 20:53:00 +0000 2015",
          .id = id,
          .source = "<a href=\"https://example.invalid\">client</a>",
          .text = std::move(text)};
}

std::vector<Tweet> posts(const std::vector<std::int64_t>& ids) {
  std::vector<Tweet> page;
  for (std::int64_t id : ids) page.push_back(post(id, "post " + std::to_string(id)));
  return page;
}

std::vector<std::int64_t> idsOf(const std::vector<Tweet>& tweets) {
  std::vector<std::int64_t> ids;
  for (const Tweet& tweet : tweets) ids.push_back(tweet.id);
  return ids;
}

TEST(PostStoreTest, CreatesTheStoreAndItsWalFilesWithMode0600) {
  TempDir dir;
  mode_t old_umask = ::umask(0);  // the store's mode must not depend on it
  {
    PostStore store = openStore(dir / "posts.db");
    ASSERT_FALSE(store.addPage({"alice"}, posts({1}), false));
    EXPECT_EQ(modeOf(dir / "posts.db"), 0600u);
    EXPECT_EQ(modeOf(dir / "posts.db-wal"), 0600u);
    EXPECT_EQ(modeOf(dir / "posts.db-shm"), 0600u);
    EXPECT_EQ(query(dir / "posts.db", "PRAGMA journal_mode"), "wal");
  }
  ::umask(old_umask);
  EXPECT_EQ(query(dir / "posts.db", "PRAGMA application_id"),
            std::to_string(kPostStoreApplicationId));
  EXPECT_EQ(query(dir / "posts.db", "PRAGMA user_version"), std::to_string(kPostStoreVersion));
  EXPECT_EQ(query(dir / "posts.db",
                  "SELECT name FROM sqlite_schema WHERE type = 'table'"
                  " ORDER BY name"),
            "accounts,coverage,posts");
  // Opening it again finds the store it made.
  PostStore again = openStore(dir / "posts.db");
  EXPECT_EQ(idsOf(*again.newest("alice", 10, false)), std::vector<std::int64_t>{1});
}

// One copy of a post as a read gives it: the post and the form of its text.
struct Copy {
  Tweet post;
  bool full_text = false;
};

std::optional<Failure> addCopy(PostStore& store, const Copy& copy) {
  return store.addPage({"alice"}, std::span(&copy.post, 1), copy.full_text);
}

TEST(PostStoreTest, CopiesOfOnePostFillInWhatWasUnknown) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  const std::string date = "Thu Dec 10 20:53:00 +0000 2015";
  const std::optional<std::chrono::sys_seconds> time = createdAtTime(date);
  const std::optional<std::chrono::sys_seconds> other_time =
      createdAtTime("Fri Dec 11 00:00:00 +0000 2015");
  // The plain copy without a client, then a full-text copy without a date,
  // then copies of both forms that say otherwise, then copies of nothing.
  const Copy copies[] = {
      {{.created_at = date, .id = 7, .text = "short…", .time = time}, false},
      {{.id = 7, .source = "c", .text = "short and full"}, true},
      {{.created_at = "Fri", .id = 7, .source = "d", .text = "other", .time = other_time}, false},
      {{.created_at = "Fri", .id = 7, .source = "d", .text = "other full"}, true},
      {{.id = 7}, false},
      {{.id = 7}, true},
  };
  for (const Copy& copy : copies) ASSERT_FALSE(addCopy(store, copy)) << copy.post.text;

  EXPECT_EQ(query(dir / "posts.db", "SELECT count(*) FROM posts"), "1");
  const Tweet plain{.created_at = date, .id = 7, .source = "c", .text = "short…", .time = time};
  EXPECT_EQ(*store.newest("alice", 5, false), std::vector{plain});
  Tweet full = plain;
  full.text = "short and full";
  EXPECT_EQ(*store.newest("alice", 5, true), std::vector{full});

  // A post known only by its full text gives that to a plain read too, and
  // one known only by its plain text to a full-text read.
  for (const Copy& copy :
       {Copy{{.id = 8, .text = "only full"}, true}, Copy{{.id = 9, .text = "only plain"}, false},
        Copy{{.id = 0, .text = "no id: not stored"}, false}}) {
    ASSERT_FALSE(addCopy(store, copy)) << copy.post.text;
  }
  const std::vector<Tweet> only = {{.id = 9, .text = "only plain"}, {.id = 8, .text = "only full"}};
  EXPECT_EQ(*store.newest("alice", 2, false), only);
  EXPECT_EQ(*store.newest("alice", 2, true), only);
}

// The client's form goes with its source: a post without a client keeps
// none until a copy that has one comes.
TEST(PostStoreTest, SourceFormsAreKept) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  Tweet named{.created_at = "c",
              .id = 3,
              .source = "Web App",
              .text = "t",
              .source_form = SourceForm::kName};
  Tweet absent{
      .created_at = "c", .id = 2, .source = "", .text = "t", .source_form = SourceForm::kAbsent};
  Tweet anchor{.created_at = "c", .id = 1, .source = "<a>x</a>", .text = "t"};
  ASSERT_FALSE(store.addPage({"alice"}, std::vector{named, absent, anchor}, false));
  auto forms = [&] {
    std::vector<SourceForm> out;
    Result<std::vector<Tweet>> tweets = store.newest("alice", 5, false);
    if (tweets) {
      for (const Tweet& tweet : *tweets) out.push_back(tweet.source_form);
    }
    return out;
  };
  EXPECT_EQ(forms(), (std::vector{SourceForm::kName, SourceForm::kAbsent, SourceForm::kAnchor}));
  Tweet later = absent;
  later.source = "<a>y</a>";
  later.source_form = SourceForm::kAnchor;
  named.source_form = SourceForm::kAnchor;  // a copy does not change a known form
  ASSERT_FALSE(store.addPage({"alice"}, std::vector{named, later}, false));
  EXPECT_EQ(forms(), (std::vector{SourceForm::kName, SourceForm::kAnchor, SourceForm::kAnchor}));
  EXPECT_EQ((*store.newest("alice", 5, false))[1].source, "<a>y</a>");
}

TEST(PostStoreTest, AccountsByNameWithoutCaseAndByUserId) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  ASSERT_FALSE(store.addPage({"Alice"}, posts({10, 30}), false));
  ASSERT_FALSE(store.addPage({"ALICE"}, posts({20, 30}), false));
  EXPECT_EQ(*store.newestId("alice"), 30);
  EXPECT_EQ(idsOf(*store.newest("aLiCe", 10, false)), (std::vector<std::int64_t>{30, 20, 10}));
  EXPECT_EQ(*store.newestId("bob"), std::nullopt);
  EXPECT_TRUE(store.newest("bob", 10, false)->empty());

  // The user id becomes known, then the account changes its name: its posts
  // follow it, and the old name is free.
  ASSERT_FALSE(store.addPage({"alice", 42}, posts({40}), false));
  ASSERT_FALSE(store.addPage({"alice_new", 42}, posts({50}), false));
  EXPECT_EQ(idsOf(*store.newest("Alice_New", 10, false)),
            (std::vector<std::int64_t>{50, 40, 30, 20, 10}));
  EXPECT_EQ(*store.newestId("alice"), std::nullopt);
  // Another account (another user id) takes the name "alice_new".
  ASSERT_FALSE(store.addPage({"alice_new", 43}, posts({60}), false));
  EXPECT_EQ(idsOf(*store.newest("alice_new", 10, false)), std::vector<std::int64_t>{60});
  ASSERT_FALSE(store.addPage({"alice_again", 42}, {}, false));
  EXPECT_EQ(*store.newestId("alice_again"), 50);
  // A post of nobody is not stored.
  std::optional<Failure> nobody = store.addPage({""}, posts({70}), false);
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->message, (dir / "posts.db").string() + ": posts not stored: no account given");
  EXPECT_EQ(query(dir / "posts.db", "SELECT count(*) FROM accounts"), "2");
}

TEST(PostStoreTest, NewestPostsComeNewestFirst) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  ASSERT_FALSE(store.addPage({"alice"}, posts({5, 900, 17}), false));
  ASSERT_FALSE(store.addPage({"alice"}, posts({1'000'000'000'000'000'001, 2, 899}), false));
  ASSERT_FALSE(store.addPage({"bob"}, posts({901, 3}), false));
  struct Case {
    std::size_t n;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {0, {}},
      {1, {1'000'000'000'000'000'001}},
      {3, {1'000'000'000'000'000'001, 900, 899}},
      {100, {1'000'000'000'000'000'001, 900, 899, 17, 5, 2}},
      {std::numeric_limits<std::size_t>::max(), {1'000'000'000'000'000'001, 900, 899, 17, 5, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(idsOf(*store.newest("alice", c.n, false)), c.ids) << c.n;
  }
  EXPECT_EQ(*store.newestId("alice"), 1'000'000'000'000'000'001);
  std::vector<Tweet> newest = *store.newest("alice", 1, false);
  EXPECT_EQ(newest[0].text, "post 1000000000000000001");
}

// One page as a fetch stores it.
struct Page {
  std::vector<std::int64_t> ids;
  // What was asked for, where ids is what came back. Coverage needs both: a page that is not the
  // last one covers only down to its lowest id, whatever range was asked.
  PageSpan span;
  bool spanned = true;  // stored with its span
};

// Runs of fetches, the coverage they leave and the next run's plan.
struct Scenario {
  const char* what;
  std::vector<std::vector<Page>> runs;
  std::vector<Interval> coverage;
  std::size_t depth;
  FetchPlan plan;
};

// Ids are sparse, as the service's are: intervals join by the pages' spans,
// not by neighbouring ids.
std::vector<Scenario> coverageScenarios() {
  const std::vector<Page> first_run = {{{300, 290, 280}, {}}, {{280, 270, 260}, {.max_id = 280}}};
  const std::vector<Page> to_the_end = {{{300, 290, 280}, {}},
                                        {{280, 270}, {.max_id = 280}},
                                        {{}, {.max_id = 270, .reached_since = true}}};
  // 600 posts down to 560 newer than 300; the run stops there.
  const std::vector<Page> many_new = {{{600, 590, 580}, {.since_id = 300}},
                                      {{580, 570, 560}, {.max_id = 580, .since_id = 300}}};
  return {
      {"an unknown account: everything", {}, {}, 6, {}},
      {"posts stored without a span cover nothing", {{{{5, 4}, {}, false}}}, {}, 6, {}},
      {"a fetch that reached the end of the timeline",
       {to_the_end},
       {{1, 300}},
       100,
       {.newer = {.since_id = 300}, .gaps = {}}},
      {"a run out of pages, as deep as wanted",
       {first_run},
       {{260, 300}},
       5,
       {.newer = {.since_id = 300}, .gaps = {}}},
      {"a run out of pages, less deep than wanted",
       {first_run},
       {{260, 300}},
       6,
       {.newer = {.since_id = 300}, .gaps = {{.since_id = 0, .max_id = 259}}}},
      {"a run killed after its first page",
       {{first_run[0]}},
       {{280, 300}},
       5,
       {.newer = {.since_id = 300}, .gaps = {{.since_id = 0, .max_id = 279}}}},
      {"a newer fetch that reached the old top joins it",
       {first_run,
        {{{320, 310}, {.since_id = 300}},
         {{}, {.max_id = 310, .since_id = 300, .reached_since = true}}}},
       {{260, 320}},
       7,
       {.newer = {.since_id = 320}, .gaps = {}}},
      {"a newer fetch with nothing new changes nothing",
       {first_run, {{{}, {.since_id = 300, .reached_since = true}}}},
       {{260, 300}},
       5,
       {.newer = {.since_id = 300}, .gaps = {}}},
      {"more new posts than one run fetches leave a gap",
       {first_run, many_new},
       {{560, 600}, {260, 300}},
       6,
       {.newer = {.since_id = 600}, .gaps = {{.since_id = 300, .max_id = 559}}}},
      {"a gap below the wanted depth is not planned",
       {first_run, many_new},
       {{560, 600}, {260, 300}},
       5,
       {.newer = {.since_id = 600}, .gaps = {}}},
      {"a gap and the stretch below the lowest cover, newest first",
       {first_run, many_new},
       {{560, 600}, {260, 300}},
       11,
       {.newer = {.since_id = 600},
        .gaps = {{.since_id = 300, .max_id = 559}, {.since_id = 0, .max_id = 259}}}},
      {"the next run fills the gap",
       {first_run,
        many_new,
        {{{550, 400}, {.max_id = 559, .since_id = 300}},
         {{}, {.max_id = 400, .since_id = 300, .reached_since = true}}}},
       {{260, 600}},
       10,
       {.newer = {.since_id = 600}, .gaps = {}}},
      {"a gap filled in part stays a gap, smaller",
       {first_run, many_new, {{{550, 400}, {.max_id = 559, .since_id = 300}}}},
       {{400, 600}, {260, 300}},
       8,
       {.newer = {.since_id = 600}, .gaps = {{.since_id = 300, .max_id = 399}}}},
      {"a page overlapping two intervals merges all three",
       {first_run, many_new, {{{570, 290}, {.max_id = 575}}}},
       {{260, 600}},
       3,
       {.newer = {.since_id = 600}, .gaps = {}}},
  };
}

TEST(PostStoreTest, CoverageAndTheNextFetchPlan) {
  for (const Scenario& s : coverageScenarios()) {
    TempDir dir;
    PostStore store = openStore(dir / "posts.db");
    for (const std::vector<Page>& run : s.runs) {
      for (const Page& page : run)
        ASSERT_FALSE(store.addPage({"alice"}, posts(page.ids), false,
                                   page.spanned ? std::optional(page.span) : std::nullopt));
    }
    EXPECT_EQ(*store.coverage("ALICE"), s.coverage) << s.what;
    EXPECT_EQ(*store.plan("Alice", s.depth), s.plan) << s.what;
  }
}

// A fake service timeline and the fetch a driver makes from a plan: pages
// of 3 newest first, max_id one below the last id of the page before, an
// empty answer at the end, at most `pages` pages in all.
struct Timeline {
  std::vector<std::int64_t> ids;  // newest first

  // Of the ids 1000, 990 and so on down to 100, the range (0, 979] with a page size of 3 gives
  // 970, 960 and 950. A max_id of 0 sets no upper bound.
  std::vector<std::int64_t> page(FetchRange range, std::size_t page_size) const {
    std::vector<std::int64_t> page;
    for (std::int64_t id : ids) {
      if (id > range.since_id && (range.max_id == 0 || id <= range.max_id)) page.push_back(id);
      if (page.size() == page_size) break;
    }
    return page;
  }
};

void fetch(PostStore& store, const Timeline& timeline, FetchRange range, int& pages) {
  std::int64_t max_id = range.max_id;
  for (; pages > 0; --pages) {
    std::vector<std::int64_t> page = timeline.page({range.since_id, max_id}, 3);
    bool end = page.empty();
    ASSERT_FALSE(
        store.addPage({"alice"}, posts(page), false, PageSpan{max_id, range.since_id, end}));
    if (end) {
      --pages;
      return;
    }
    max_id = page.back() - 1;
  }
}

TEST(PostStoreTest, RunsFollowingThePlanReportWhatAFullFetchWould) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  Timeline timeline;
  for (std::int64_t id = 1000; id >= 100; id -= 10) timeline.ids.push_back(id);
  const std::size_t depth = 9;  // three pages of three

  // Follows a plan as a driver would: the newer posts first, then the gaps with the pages that are
  // left.
  auto run = [&](int pages) {
    Result<FetchPlan> plan = store.plan("alice", depth);
    ASSERT_TRUE(plan);
    fetch(store, timeline, plan->newer, pages);
    // The gaps as they are after the newer posts came in.
    plan = store.plan("alice", depth);
    for (const FetchRange& gap : plan->gaps) fetch(store, timeline, gap, pages);
  };
  auto expectFullReport = [&](const char* what) {
    std::vector<std::int64_t> wanted(timeline.ids.begin(), timeline.ids.begin() + depth);
    EXPECT_EQ(idsOf(*store.newest("alice", depth, false)), wanted) << what;
  };

  run(1);  // killed after one page
  // Asking for posts newer than 1000 finds none and costs one page. The other two fill the range
  // up to 979 with 970 to 920, which makes nine posts with the three of the killed run.
  run(3);
  expectFullReport("a killed first run continued");
  std::vector<std::int64_t> newer;
  for (std::int64_t id = 1200; id > 1000; id -= 10) newer.push_back(id);
  timeline.ids.insert(timeline.ids.begin(), newer.begin(), newer.end());
  // Two pages bring 1200 to 1150, and the old cover ends at 1000, so the ids between stay a gap
  // and the coverage has two intervals.
  run(2);  // 20 new posts, out of pages after 6
  EXPECT_EQ(store.coverage("alice")->size(), 2u);
  // One page finds nothing newer and three bring 1140 to 1060. That is fifteen posts from the top
  // without a hole, so the last plan is free of gaps at depth 9 although 1001 to 1059 is still not
  // covered.
  run(4);
  expectFullReport("more new posts than one run fetches");
  EXPECT_EQ(*store.plan("alice", depth), (FetchPlan{.newer = {.since_id = 1200}, .gaps = {}}));
}

TEST(PostStoreTest, FilesThatAreNoStoreAreRefusedUntouched) {
  struct Case {
    const char* what;
    std::string (*make)(const std::filesystem::path&);  // fills the file; its message
  } cases[] = {
      {"text",
       [](const std::filesystem::path& file) {
         writeBytes(file, std::string(3000, 'x') + "\n");
         return std::string("not an SQLite database");
       }},
      {"tables of another program",
       [](const std::filesystem::path& file) {
         EXPECT_EQ(query(file,
                         "CREATE TABLE posts (id INTEGER PRIMARY KEY, text TEXT);"
                         "INSERT INTO posts VALUES (1, 'a')"),
                   "");
         return std::string("not a post store: a database of another program");
       }},
      {"another program's application id",
       [](const std::filesystem::path& file) {
         EXPECT_EQ(query(file, "PRAGMA application_id = 7; PRAGMA user_version = 1"), "");
         return std::string("not a post store: a database of another program");
       }},
      {"a newer store",
       [](const std::filesystem::path& file) {
         openStore(file);
         EXPECT_EQ(query(file, "PRAGMA user_version = 9"), "");
         return std::string("store version 9 is newer than this program knows (8)");
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::path file = dir / "given.db";
    writeBytes(file, "");
    std::string reason = c.make(file);
    std::string before = readBytes(file);
    Result<PostStore> store = PostStore::open(file);
    ASSERT_FALSE(store) << c.what;
    EXPECT_EQ(store.error().kind, Failure::Kind::kSystem) << c.what;
    EXPECT_EQ(store.error().message, file.string() + ": " + reason) << c.what;
    EXPECT_EQ(readBytes(file), before) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "given.db-wal")) << c.what;
  }
}

TEST(PostStoreTest, AnEmptyFileIsANewStore) {
  TempDir dir;
  writeBytes(dir / "empty.db", "");
  ::chmod((dir / "empty.db").c_str(), 0640);
  PostStore store = openStore(dir / "empty.db");
  ASSERT_FALSE(store.addPage({"alice"}, posts({1}), false));
  EXPECT_EQ(*store.newestId("alice"), 1);
  EXPECT_EQ(modeOf(dir / "empty.db"), 0640u);  // the user's file keeps its mode
}

TEST(PostStoreTest, AFileThatCannotBeMadeFails) {
  TempDir dir;
  Result<PostStore> store = PostStore::open(dir / "missing" / "posts.db");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message,
            (dir / "missing" / "posts.db").string() + ": cannot create: No such file or directory");
}

// Writes in a child that cannot write the file (root is made nobody for
// it, since root writes any file): the store opens and reads, its writes
// say that the posts were not stored. In a directory that the child cannot
// write either, SQLite cannot make the WAL index beside the file.
TEST(PostStoreTest, AReadOnlyStoreFailsItsWrites) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no user nobody to drop root for";
  for (mode_t directory_mode : {0777, 0555}) {
    TempDir dir;
    std::filesystem::path directory = dir / "store";
    std::filesystem::create_directory(directory);
    std::filesystem::path file = directory / "posts.db";
    openStore(file).addPage({"alice"}, posts({1}), false);
    ::chmod(file.c_str(), 0444);
    ::chmod(directory.c_str(), directory_mode);
    ::chmod(dir.path().c_str(), 0755);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    int status = inChild([&] {
      ::close(pipe_fds[0]);
      if (::geteuid() == 0 && ::setuid(nobody->pw_uid) != 0) return 2;
      Result<PostStore> store = PostStore::open(file);
      std::string said;
      if (!store) {
        said = "open: " + store.error().message;
      } else {
        if (std::optional<Failure> failed = store->addPage({"alice"}, posts({2}), false)) {
          said = failed->message;
        }
        Result<std::vector<Tweet>> read = store->newest("alice", 5, false);
        if (!read || idsOf(*read) != std::vector<std::int64_t>{1}) said += " (and the read failed)";
      }
      (void)!::write(pipe_fds[1], said.data(), said.size());
      return 0;
    });
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    ::chmod(directory.c_str(), 0755);
    ASSERT_EQ(status, 0) << directory_mode;
    EXPECT_EQ(message, file.string() + ": posts not stored: attempt to write a readonly database")
        << std::oct << directory_mode;
    EXPECT_EQ(query(file, "SELECT group_concat(id) FROM posts"), "1");
  }
}

TEST(PostStoreTest, AFullDiskFailsTheWriteAndKeepsTheStore) {
  TempDir dir;
  std::filesystem::path file = dir / "posts.db";
  openStore(file).addPage({"alice"}, posts({1}), false);
  int status = inChild([&] {
    // A file size limit stands in for the full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    Result<PostStore> store = PostStore::open(file);
    if (!store) return 2;
    rlimit limit{.rlim_cur = 64 << 10, .rlim_max = RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<Tweet> page;
    for (std::int64_t id = 2; id < 2000; ++id) page.push_back(post(id, std::string(300, 'w')));
    std::optional<Failure> failed = store->addPage({"alice"}, page, false);
    if (!failed) return 3;
    std::string prefix = file.string() + ": posts not stored: ";
    return failed->message.starts_with(prefix) ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(query(file, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query(file, "SELECT group_concat(id) FROM posts"), "1");
}

// Runs that open a new store at the same time all open it.
TEST(PostStoreTest, RunsCreatingOneStoreAtOnceAllOpenIt) {
  for (int round = 0; round < 10; ++round) {
    TempDir dir;
    std::filesystem::path file = dir / "posts.db";
    std::vector<pid_t> children;
    for (int k = 0; k < 4; ++k) {
      pid_t pid = ::fork();
      if (pid == 0) {
        Result<PostStore> store = PostStore::open(file);
        ::_exit(store && !store->addPage({"alice"}, posts({k + 1}), false) ? 0 : 1);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round;
    }
    EXPECT_EQ(query(file, "SELECT count(*) FROM posts"), "4");
  }
}

TEST(PostStoreTest, TwoRunsWritingAtOnceLoseNothing) {
  TempDir dir;
  std::filesystem::path file = dir / "posts.db";
  openStore(file);
  // Each writes 40 pages of 200: its own account, and a shared one where
  // half of each page is the other run's too. (Ids from 1: 0 is no post.)
  auto write = [&file](std::int64_t base) {
    PostStore store = openStore(file);
    for (std::int64_t page = 0; page < 40; ++page) {
      std::vector<Tweet> own, shared;
      for (std::int64_t i = 0; i < 200; ++i) {
        own.push_back(post(base + page * 200 + i));
        shared.push_back(post(1 + page * 300 + i + (base == 1 ? 0 : 100)));
      }
      if (store.addPage({base == 1 ? "first" : "second"}, own, false) ||
          store.addPage({"shared"}, shared, false)) {
        return 1;
      }
    }
    return 0;
  };
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(write(1'000'000));
  int mine = write(1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(mine, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(query(file, "PRAGMA integrity_check"), "ok");
  PostStore store = openStore(file);
  EXPECT_EQ(store.newest("first", 100'000, false)->size(), 8000u);
  EXPECT_EQ(store.newest("second", 100'000, false)->size(), 8000u);
  EXPECT_EQ(store.newest("shared", 100'000, false)->size(), 40u * 300);
}

TEST(PostStoreTest, ARunKilledAtAnyPointKeepsItsCommittedPages) {
  constexpr std::int64_t kPageSize = 500;
  for (int committed : {1, 6, 17}) {
    TempDir dir;
    std::filesystem::path file = dir / "posts.db";
    openStore(file);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      PostStore store = openStore(file);
      // Pages from the newest down, each told to the parent once committed.
      for (std::int64_t page = 0;; ++page) {
        std::vector<std::int64_t> ids;
        for (std::int64_t i = 0; i < kPageSize; ++i)
          ids.push_back(10'000'000 - page * kPageSize - i);
        if (store.addPage({"alice"}, posts(ids), false,
                          PageSpan{.max_id = page == 0 ? 0 : ids[0]})) {
          ::_exit(1);
        }
        char done = 'p';
        (void)!::write(pipe_fds[1], &done, 1);
      }
    }
    ::close(pipe_fds[1]);
    char done;
    for (int i = 0; i < committed; ++i) ASSERT_EQ(::read(pipe_fds[0], &done, 1), 1);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(pipe_fds[0]);

    EXPECT_EQ(query(file, "PRAGMA integrity_check"), "ok");
    PostStore store = openStore(file);
    std::vector<Tweet> stored = *store.newest("alice", 1'000'000, false);
    // Every committed page, and whole pages only.
    EXPECT_GE(stored.size(), static_cast<std::size_t>(committed * kPageSize)) << committed;
    EXPECT_EQ(stored.size() % kPageSize, 0u) << committed;
    // The coverage agrees with the posts.
    EXPECT_EQ(*store.coverage("alice"),
              (std::vector<Interval>{{stored.back().id, stored.front().id}}));
  }
}

}  // namespace
}  // namespace flockscope

namespace flockscope {
namespace {

// The pages added within an Import are stored together when it is
// committed, and none of them when it goes without; another connection
// sees none of them before the commit.
TEST(PostStoreTest, PagesOfAnImportAreStoredTogetherOrNotAtAll) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "left without commit");
    TempDir dir;
    PostStore store = openStore(dir / "posts.db");
    {
      Result<PostStore::Import> import = store.beginImport();
      ASSERT_TRUE(import.has_value()) << import.error().message;
      ASSERT_FALSE(store.addPage({"alice"}, posts({5, 7}), true));
      ASSERT_FALSE(store.addPage({"alice"}, posts({9}), true));
      EXPECT_EQ(idsOf(*store.newest("alice", 10, true)), (std::vector<std::int64_t>{9, 7, 5}));
      PostStore other = openStore(dir / "posts.db");
      EXPECT_EQ(idsOf(*other.newest("alice", 10, true)), std::vector<std::int64_t>{});
      if (commit) {
        EXPECT_FALSE(import->commit());
      }
    }
    PostStore again = openStore(dir / "posts.db");
    EXPECT_EQ(idsOf(*again.newest("alice", 10, true)),
              commit ? (std::vector<std::int64_t>{9, 7, 5}) : std::vector<std::int64_t>{});
    // Pages after it are stored each in a transaction of its own.
    ASSERT_FALSE(store.addPage({"alice"}, posts({11}), true));
    EXPECT_EQ(idsOf(*again.newest("alice", 1, true)), (std::vector<std::int64_t>{11}));
  }
}

}  // namespace
}  // namespace flockscope
