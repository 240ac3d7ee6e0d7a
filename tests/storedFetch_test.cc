// Live runs kept in the store: what is asked for, what is stored with which
// span, how gaps are filled and what the report holds.
#include "fetch/storedFetch.h"

#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "api/twitterClient.h"
#include "base/ascii.h"
#include "fakeTransport.h"
#include "recordingObserver.h"
#include "tempDir.h"

namespace flockscope {
namespace {

// Ids above 2^53, ten apart, so that no two posts touch.
constexpr std::int64_t kBase = 1334262736497770000;

// The parameter `key` of `url` as a number; 0 when absent.
std::int64_t parameter(const std::string& url, const std::string& key) {
  std::size_t at = url.find(key + "=");
  if (at == std::string::npos || (url[at - 1] != '?' && url[at - 1] != '&')) return 0;
  std::int64_t value = 0;
  const char* begin = url.data() + at + key.size() + 1;
  std::from_chars(begin, url.data() + url.size(), value);
  return value;
}

// A version 1.1 timeline, newest first, served as the service does: up to
// 200 posts above since_id and at most max_id, both ends as asked. A page
// index in `failing` answers 500.
struct Timeline {
  std::vector<std::int64_t> ids;
  std::vector<std::size_t> failing;

  // `count` posts newer than the newest so far.
  void post(std::int64_t count) {
    std::int64_t top = ids.empty() ? kBase : ids.front();
    std::vector<std::int64_t> newer;
    for (std::int64_t i = count; i >= 1; --i) newer.push_back(top + 10 * i);
    ids.insert(ids.begin(), newer.begin(), newer.end());
  }

  Result<HttpReply> answer(std::size_t index, const std::string& url) const {
    if (std::ranges::find(failing, index) != failing.end()) return flockscope::answer(500, "{}");
    std::int64_t max_id = parameter(url, "max_id"), since_id = parameter(url, "since_id");
    std::vector<std::int64_t> page;
    for (std::int64_t id : ids) {
      if ((max_id == 0 || id <= max_id) && id > since_id && page.size() < 200) page.push_back(id);
    }
    return ok(pageWithIds(page));
  }
};

struct StoredRun {
  std::vector<std::string> urls;
  std::vector<std::int64_t> reported;  // ids of the one account's report
  std::optional<Failure> fetch_failure, store_failure;
};

std::vector<std::int64_t> idsOf(const std::vector<Tweet>& tweets) {
  std::vector<std::int64_t> ids;
  for (const Tweet& tweet : tweets) ids.push_back(tweet.id);
  return ids;
}

// The v1.1 client whose answers come from `timeline`, recording into `sent`.
TwitterClient clientOver(const Timeline& timeline, std::vector<SentRequest>& sent,
                         FakeClock& clock) {
  return TwitterClient({},
                       std::make_unique<FakeTransport>(
                           [&timeline](std::size_t index, const std::string& url) {
                             return timeline.answer(index, url);
                           },
                           &sent),
                       clock, [] { return Result<std::string>("nonce"); });
}

// A source as `inner`, but for the member sets it gives: only kPosts, as
// version 2's.
class WithoutClients : public PageClient {
 public:
  explicit WithoutClients(PageClient& inner) : inner_(inner) {}
  FetchLimits limitsFor(int pages) const override { return inner_.limitsFor(pages); }
  std::size_t reportDepth(int pages) const override { return inner_.reportDepth(pages); }
  MemberSets memberSets() const override { return {MemberSet::kPosts}; }
  std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) override {
    return inner_.startPage(tag, request);
  }
  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds> timeout) override {
    return inner_.nextPage(timeout);
  }

 private:
  PageClient& inner_;
};

// One run of `account` with `pages` pages over `timeline` into `store`, of
// a source that gives every member set, or (`without_clients`) one that
// gives no clients.
StoredRun runStored(PostStore& store, Timeline& timeline, int pages, std::string account = "jack",
                    bool refresh = false, bool without_clients = false) {
  StoredRun run;
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClient v11 = clientOver(timeline, sent, clock);
  WithoutClients v2(v11);
  PageClient& client = without_clients ? static_cast<PageClient&>(v2) : v11;
  StoringPageClient storing(client, store, false);
  RecordingObserver recorder;
  FetchOptions options{.pages = pages, .refresh = refresh};
  EXPECT_FALSE(getStoredTweets(storing, clock, store, {account}, options, client.reportDepth(pages),
                               recorder));
  for (const SentRequest& request : sent) run.urls.push_back(request.url);
  EXPECT_EQ(recorder.timelines.size(), 1u);
  if (!recorder.timelines.empty()) {
    run.reported = idsOf(recorder.timelines[0].tweets);
    run.fetch_failure = recorder.timelines[0].failure;
  }
  run.store_failure = storing.storeFailure();
  return run;
}

// The report's ids of a full fetch without the store.
std::vector<std::int64_t> fullFetch(const Timeline& timeline, int pages) {
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClient client = clientOver(timeline, sent, clock);
  RecordingObserver recorder;
  EXPECT_FALSE(getTweets(client, clock, {"jack"}, FetchOptions{.pages = pages}, recorder));
  return idsOf(recorder.timelines.at(0).tweets);
}

PostStore openStore(const std::filesystem::path& file) {
  Result<PostStore> store = PostStore::open(file);
  EXPECT_TRUE(store) << (store ? "" : store.error().message);
  return std::move(*store);
}

// A source that knows the user ids of some names, any ASCII case, and
// serves no page.
class KnownIds : public PageClient {
 public:
  FetchLimits limitsFor(int pages) const override { return FetchLimits{.requests = pages}; }
  std::int64_t userId(std::string_view name) const override {
    return equalsIgnoringAsciiCase(name, "jack") ? 12 : 0;
  }
  std::optional<Failure> startPage(std::uint64_t, const PageRequest&) override {
    return Failure{Failure::Kind::kSystem, "no pages"};
  }
  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds>) override {
    return std::nullopt;
  }
};

// The run names an account as typed, with the id its source knows; the
// store keys it by that name and id.
TEST(StoredFetchTest, AnAccountIsKeyedByItsNameAndKnownId) {
  struct Case {
    std::string name;
    Account account;
    std::int64_t key_id;
  } cases[] = {
      {"jack", {.service = Service::kX, .id = "12", .name = "jack"}, 12},
      {"JaCk", {.service = Service::kX, .id = "12", .name = "JaCk"}, 12},
      {"bob", {.service = Service::kX, .id = "", .name = "bob"}, 0},
  };
  KnownIds client;
  for (const Case& c : cases) {
    Account account = accountNamed(client, c.name);
    EXPECT_EQ(account, c.account) << c.name;
    AccountKey key = storeKeyOf(account);
    EXPECT_EQ(key.screen_name, c.name);
    EXPECT_EQ(key.user_id, c.key_id) << c.name;
  }
}

// The first run fetches as without the store. A later one asks for the
// newest page as it is (without since_id): when it reaches the stored
// posts, nothing more is asked; else the pages below it ask only for what
// is newer (since_id). Each reports what a full fetch of the timeline then
// would.
TEST(StoredFetchTest, ALaterRunAsksOnlyForNewerPosts) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  Timeline timeline;
  timeline.post(700);
  StoredRun first = runStored(store, timeline, 2);
  ASSERT_EQ(first.urls.size(), 2u);
  EXPECT_EQ(parameter(first.urls[0], "since_id"), 0);
  EXPECT_EQ(first.reported, fullFetch(timeline, 2));
  EXPECT_EQ(*store.coverage("jack"),
            (std::vector<PostStore::Interval>{{timeline.ids[398], timeline.ids[0]}}));

  // Fewer new posts than a page: the newest page joins them to the cover.
  timeline.post(50);
  StoredRun second = runStored(store, timeline, 2);
  ASSERT_EQ(second.urls.size(), 1u);
  EXPECT_EQ(parameter(second.urls[0], "since_id"), 0);
  EXPECT_EQ(parameter(second.urls[0], "max_id"), 0);
  EXPECT_EQ(second.reported, fullFetch(timeline, 2));
  EXPECT_FALSE(second.fetch_failure);
  EXPECT_FALSE(second.store_failure);
  EXPECT_EQ(store.coverage("jack")->size(), 1u);

  // Nothing new: the newest page alone.
  StoredRun third = runStored(store, timeline, 2);
  EXPECT_EQ(third.urls.size(), 1u);
  EXPECT_EQ(third.reported, second.reported);

  // More new posts than a page: the page below the newest asks for what is
  // newer than the stored posts. A page that holds just the seam post does
  // not say that nothing lies below it: the new posts stay apart from the
  // old cover until the page below the seam is read.
  std::int64_t top = timeline.ids.front();
  timeline.post(250);
  StoredRun fourth = runStored(store, timeline, 3);
  ASSERT_EQ(fourth.urls.size(), 3u);
  EXPECT_EQ(parameter(fourth.urls[0], "since_id"), 0);
  EXPECT_EQ(parameter(fourth.urls[1], "since_id"), top);
  EXPECT_EQ(parameter(fourth.urls[1], "max_id"), timeline.ids[199]);
  EXPECT_EQ(parameter(fourth.urls[2], "max_id"), timeline.ids[249]);
  EXPECT_EQ(fourth.reported, fullFetch(timeline, 3));
  EXPECT_EQ(store.coverage("jack")->size(), 2u);
  StoredRun fifth = runStored(store, timeline, 3);
  ASSERT_EQ(fifth.urls.size(), 2u);
  EXPECT_EQ(parameter(fifth.urls[1], "since_id"), top);
  EXPECT_EQ(parameter(fifth.urls[1], "max_id"), timeline.ids[249] - 1);
  EXPECT_EQ(store.coverage("jack")->size(), 1u);
}

// A run of a source that gives the clients reads again, as a first run
// does, what only a source that gives none covered; then it is covered for
// both.
TEST(StoredFetchTest, ARunReadsAgainWhatCoversNotTheMembersItsSourceGives) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  Timeline timeline;
  timeline.post(700);
  StoredRun without = runStored(store, timeline, 2, "jack", false, true);
  ASSERT_EQ(without.urls.size(), 2u);
  const std::vector<PostStore::Interval> covered{{timeline.ids[398], timeline.ids[0]}};
  EXPECT_EQ(*store.coverage("jack", false, {MemberSet::kPosts}), covered);
  EXPECT_TRUE(store.coverage("jack", false, {MemberSet::kClients})->empty());
  // Nothing new: the source without clients reads the newest page alone.
  EXPECT_EQ(runStored(store, timeline, 2, "jack", false, true).urls.size(), 1u);

  StoredRun with = runStored(store, timeline, 2);
  EXPECT_EQ(with.urls, without.urls);
  EXPECT_EQ(with.reported, fullFetch(timeline, 2));
  EXPECT_EQ(*store.coverage("jack"), covered);
  EXPECT_EQ(runStored(store, timeline, 2).urls.size(), 1u);
}

// A refresh reads the timeline again from the newest post down, page by
// page as a run without the store, though the store holds every post.
TEST(StoredFetchTest, ARefreshReadsTheStoredDepthAgain) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  Timeline timeline;
  timeline.post(700);
  ASSERT_EQ(runStored(store, timeline, 3).urls.size(), 3u);
  timeline.post(20);
  StoredRun refreshed = runStored(store, timeline, 3, "jack", true);
  ASSERT_EQ(refreshed.urls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parameter(refreshed.urls[i], "since_id"), 0) << i;
    EXPECT_EQ(parameter(refreshed.urls[i], "max_id"), i == 0 ? 0 : timeline.ids[199 * i]) << i;
  }
  EXPECT_EQ(refreshed.reported, fullFetch(timeline, 3));
  EXPECT_EQ(store.coverage("jack")->size(), 1u);
  // The next run without a refresh reads the newest page only.
  EXPECT_EQ(runStored(store, timeline, 3).urls.size(), 1u);
}

// A run cut off by a failed page leaves a gap; the next run asks for what
// is newer, then fills the gap below with the pages it has left, and
// reports what a full fetch would.
TEST(StoredFetchTest, AGapIsFilledWithThePagesLeft) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  Timeline timeline;
  timeline.post(900);
  timeline.failing = {1};  // the second page of the first run
  StoredRun first = runStored(store, timeline, 3);
  ASSERT_TRUE(first.fetch_failure);
  EXPECT_EQ(first.reported.size(), 200u);
  EXPECT_EQ(*store.coverage("jack"),
            (std::vector<PostStore::Interval>{{timeline.ids[199], timeline.ids[0]}}));

  timeline.failing.clear();
  timeline.post(10);
  StoredRun second = runStored(store, timeline, 3);
  ASSERT_EQ(second.urls.size(), 3u);
  // Newer: the newest page, which reaches the stored posts; then the gap,
  // from below the cover.
  EXPECT_EQ(parameter(second.urls[0], "since_id"), 0);
  EXPECT_EQ(parameter(second.urls[1], "since_id"), 0);
  EXPECT_EQ(parameter(second.urls[1], "max_id"), timeline.ids[209] - 1);
  EXPECT_EQ(parameter(second.urls[2], "max_id"), timeline.ids[409]);
  EXPECT_FALSE(second.fetch_failure);
  EXPECT_EQ(second.reported, fullFetch(timeline, 3));
  std::vector<PostStore::Interval> cover = *store.coverage("jack");
  ASSERT_EQ(cover.size(), 1u);
  EXPECT_EQ(cover[0].high, timeline.ids[0]);

  // The depth covered: the newest page alone.
  StoredRun third = runStored(store, timeline, 3);
  EXPECT_EQ(third.reported, fullFetch(timeline, 3));
  EXPECT_EQ(third.urls.size(), 1u);
}

// A store that cannot take the pages: the failure is kept, nothing more is
// asked for with the store, and the run is fetched again as without it, so
// that the report is a full fetch's.
TEST(StoredFetchTest, AFailedWriteStillReportsWhatWasFetched) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  Timeline timeline;
  timeline.post(500);
  // An account without a name or user id cannot be stored.
  StoredRun run = runStored(store, timeline, 2, "");
  ASSERT_TRUE(run.store_failure);
  EXPECT_EQ(run.store_failure->message,
            (dir / "posts.db").string() + ": posts not stored: no account given");
  // The page that could not be stored, then the run without the store.
  EXPECT_EQ(run.urls.size(), 3u);
  EXPECT_EQ(run.reported, fullFetch(timeline, 2));
}

// Each page is stored as it arrives, with the request's span: a fetch cut
// off keeps every page before the cut, and its posts keep their members.
TEST(StoredFetchTest, PagesAreStoredWithTheirMembers) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  Timeline timeline;
  timeline.post(450);
  timeline.failing = {2};
  StoredRun run = runStored(store, timeline, 3);
  ASSERT_TRUE(run.fetch_failure);
  Result<std::vector<Tweet>> stored = store.newest("JACK", 1000, false);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 399u);
  EXPECT_EQ((*stored)[0].text, "hello");
  EXPECT_EQ((*stored)[0].created_at, "Mon Dec 21 22:10:32 +0000 2020");
  EXPECT_EQ((*stored)[0].source, "<a href=\"x\">web</a>");
  EXPECT_EQ(*store.coverage("jack"),
            (std::vector<PostStore::Interval>{{timeline.ids[398], timeline.ids[0]}}));
}

// An offline report hands each account's newest stored posts on one at a
// time, newest first, before the account is finished; an account the store
// lacks is finished without posts, and a failure of the sink ends the run.
TEST(StoredFetchTest, StoredPostsAreHandedOnOneAtATime) {
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  std::vector<Tweet> posts(4);
  for (std::size_t i = 0; i < posts.size(); ++i) posts[i].id = static_cast<std::int64_t>(10 + i);
  ASSERT_FALSE(store.addPage(AccountKey{"ana"}, posts, false));
  ASSERT_FALSE(store.addPage(AccountKey{"bob"}, std::span(posts).first(1), false));
  class Recorder : public StoredPostSink {
   public:
    std::vector<std::string> events;
    std::optional<std::size_t> fail_at;
    void post(std::size_t index, Tweet&& post) override {
      events.push_back(std::to_string(index) + ":" + std::to_string(post.id));
    }
    std::optional<Failure> finished(std::size_t index) override {
      events.push_back(std::to_string(index) + " done");
      if (fail_at == index) return Failure{Failure::Kind::kSystem, "stdout"};
      return std::nullopt;
    }
  };
  const struct Case {
    std::vector<std::string> names;
    std::optional<std::size_t> fail_at;
    std::vector<std::string> events;
  } cases[] = {
      {{"ANA", "nobody", "bob"},
       std::nullopt,
       {"0:13", "0:12", "0:11", "0 done", "1 done", "2:10", "2 done"}},
      {{"bob", "ana"}, 0, {"0:10", "0 done"}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.fail_at = c.fail_at;
    std::optional<Failure> failure = reportFromStore(store, c.names, 3, false, recorder);
    EXPECT_EQ(failure.has_value(), c.fail_at.has_value());
    EXPECT_EQ(recorder.events, c.events);
  }
}

}  // namespace
}  // namespace flockscope
