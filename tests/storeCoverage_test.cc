// The store's coverage against a service that misbehaves at random, with a
// fixed seed: empty pages that name a next one, max_id or since_id ignored,
// short pages (down to the seam post alone), answers that say nothing,
// failures and runs cut off. After
// every run, every post the service holds inside a stretch the store
// claims (of either text form) is stored with that form's text; and once
// runs on a service that behaves have filled what the plan asks for, the
// report is what a run without the store prints. And the rules of coverage
// and plans themselves, as tables of intervals.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <deque>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fakeTransport.h"
#include "fetch/storedFetch.h"
#include "recordingObserver.h"
#include "store/coverage.h"
#include "storeFiles.h"
#include "tempDir.h"

namespace flockscope {
namespace {

constexpr std::int64_t kUser = 7;
constexpr std::size_t kPageSize = 5;

// A source of version 1.1 style pages (max_id inclusive, so pages overlap
// by their seam post) over `ids`, newest first. While `misbehaving`, each
// request goes wrong at random; after `answers_left` answers (when set)
// every request fails, as for a run killed there.
class FakeService : public PageClient {
 public:
  FakeService(const std::vector<std::int64_t>& ids, std::mt19937& random)
      : ids_(ids), random_(random) {}

  bool misbehaving = false;
  std::optional<int> answers_left;
  // Whether its posts name their client, as version 1.1's do; else, as
  // version 2's may, no client is known.
  bool gives_clients = true;

  FetchLimits limitsFor(int pages) const override { return FetchLimits{.requests = pages}; }
  std::size_t reportDepth(int pages) const override {
    return pages <= 0 ? 0 : static_cast<std::size_t>(pages) * (kPageSize - 1) + 1;
  }
  std::int64_t userId(std::string_view) const override { return 0; }
  MemberSets memberSets() const override {
    return gives_clients ? MemberSets::all() : MemberSets{MemberSet::kPosts};
  }

  std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) override {
    answers_.push_back(TaggedPage{tag, answer(request)});
    return std::nullopt;
  }
  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds>) override {
    if (answers_.empty()) return std::nullopt;
    TaggedPage page = std::move(answers_.front());
    answers_.pop_front();
    return page;
  }

 private:
  Result<TimelinePage> answer(const PageRequest& request) {
    if (answers_left && (*answers_left)-- <= 0) {
      return std::unexpected(Failure{Failure::Kind::kTransport, "killed"});
    }
    std::int64_t max_id = request.cursor.max_id;
    std::int64_t since_id = request.since_id;
    std::size_t size = kPageSize;
    int fault = misbehaving ? std::uniform_int_distribution<int>(0, 9)(random_) : 9;
    switch (fault) {
      case 0:
        return std::unexpected(Failure{Failure::Kind::kTransport, "failed"});
      case 1:
        max_id = 0;  // max_id ignored: the newest posts again
        break;
      case 2:
        since_id = 0;  // since_id ignored
        break;
      case 3:
        size = std::uniform_int_distribution<std::size_t>(1, kPageSize - 1)(random_);
        break;
      case 4:  // an empty page that names the same page as the next one
        return TimelinePage{.tweets = {}, .next = request.cursor, .says_nothing_follows = false};
      case 5:  // an answer that says nothing (a 204, a null body)
        return TimelinePage{};
      case 6:  // a page of one post: below a max_id, nothing but the seam
        size = 1;
        break;
      default:
        break;
    }
    TimelinePage page;
    for (std::int64_t id : ids_) {
      if ((max_id == 0 || id <= max_id) && id > since_id) {
        page.tweets.push_back(
            Tweet{.created_at = "c",
                  .id = id,
                  .source = gives_clients ? "s" : "",
                  .text = (request.full_text ? "full " : "plain ") + std::to_string(id),
                  .source_form = gives_clients ? SourceForm::kAnchor : SourceForm::kAbsent,
                  .user_id = kUser});
      }
      if (page.tweets.size() == size) break;
    }
    if (page.tweets.empty()) {
      page.says_nothing_follows = true;
    } else {
      page.next = PageCursor{.max_id = page.tweets.back().id, .token = {}};
    }
    return page;
  }

  const std::vector<std::int64_t>& ids_;
  std::mt19937& random_;
  std::deque<TaggedPage> answers_;
};

// Ids, texts and (with `clients`) the clients of a report.
std::vector<std::string> linesOf(const std::vector<Tweet>& tweets, bool clients = true) {
  std::vector<std::string> lines;
  for (const Tweet& tweet : tweets) {
    lines.push_back(std::to_string(tweet.id) + " " + tweet.text +
                    (clients ? " via " + tweet.source : ""));
  }
  return lines;
}

// The ids of `file`'s posts of which the form's text is stored.
std::set<std::int64_t> storedWithForm(const std::filesystem::path& file, bool full_text) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  PostStore::Database db(raw);
  std::set<std::int64_t> ids;
  std::string sql = std::string("SELECT id FROM posts WHERE ") +
                    (full_text ? "full_text" : "text") + " IS NOT NULL";
  sqlite3_exec(
      raw, sql.c_str(),
      [](void* out, int, char** values, char**) {
        static_cast<std::set<std::int64_t>*>(out)->insert(std::stoll(values[0]));
        return 0;
      },
      &ids, nullptr);
  return ids;
}

// That every post of `ids` within an interval `store` in `file` claims, of
// either form, is stored with that form's text.
void expectEveryClaimedPostStored(const std::filesystem::path& file, PostStore& store,
                                  const std::vector<std::int64_t>& ids, int round) {
  for (bool full_text : {false, true}) {
    std::set<std::int64_t> stored = storedWithForm(file, full_text);
    Result<std::vector<PostStore::Interval>> cover = store.coverage("alice", full_text);
    ASSERT_TRUE(cover);
    for (const PostStore::Interval& interval : *cover) {
      for (std::int64_t id : ids) {
        if (id >= interval.low && id <= interval.high) {
          ASSERT_TRUE(stored.contains(id))
              << "round " << round << ": " << id << " claimed in [" << interval.low << ", "
              << interval.high << "]" << (full_text ? " (full)" : " (plain)");
        }
      }
    }
  }
}

TEST(StoreCoverageTest, AMisbehavingServiceNeverMakesTheStoreClaimWhatItLacks) {
  auto started = std::chrono::steady_clock::now();
  std::mt19937 random(20240522);
  TempDir dir;
  std::filesystem::path file = dir / "posts.db";
  Result<PostStore> opened = PostStore::open(file);
  ASSERT_TRUE(opened);
  PostStore store = std::move(*opened);

  std::vector<std::int64_t> ids;  // the timeline, newest first
  std::int64_t top = 1000;
  auto post = [&](int count) {
    for (int i = 0; i < count; ++i) {
      top += std::uniform_int_distribution<std::int64_t>(1, 30)(random);
      ids.insert(ids.begin(), top);
    }
  };
  post(40);
  FakeService service(ids, random);

  auto run = [&](int pages, bool full_text, PageClient& source) {
    FakeClock clock;
    RecordingObserver recorder;
    FetchOptions options{.pages = pages, .full_text = full_text};
    StoringPageClient storing(source, store, full_text);
    EXPECT_FALSE(getStoredTweets(storing, clock, store, {"alice"}, options,
                                 source.reportDepth(pages), recorder));
    EXPECT_FALSE(storing.storeFailure());
    return recorder.timelines.at(0);
  };
  auto withoutStore = [&](int pages, bool full_text) {
    FakeClock clock;
    RecordingObserver recorder;
    FakeService clean(ids, random);
    clean.gives_clients = service.gives_clients;
    EXPECT_FALSE(
        getTweets(clean, clock, {"alice"}, {.pages = pages, .full_text = full_text}, recorder));
    return recorder.timelines.at(0).tweets;
  };
  auto expectSound = [&](int round) { expectEveryClaimedPostStored(file, store, ids, round); };

  int compared = 0;
  for (int round = 0; round < 60; ++round) {
    if (std::bernoulli_distribution(0.5)(random)) {
      post(std::uniform_int_distribution<int>(1, 12)(random));
    }
    int pages = std::uniform_int_distribution<int>(1, 4)(random);
    bool full_text = std::bernoulli_distribution(0.3)(random);
    // Runs of two sources, one of which leaves the clients unknown.
    service.gives_clients = std::bernoulli_distribution(0.5)(random);
    service.misbehaving = true;
    if (std::bernoulli_distribution(0.3)(random)) {
      service.answers_left = std::uniform_int_distribution<int>(0, 3)(random);
    }
    run(pages, full_text, service);
    service.answers_left.reset();
    expectSound(round);

    if (round % 3 == 0) {
      // Runs on a service that behaves, until the plan asks for nothing
      // within the depth: then the report is a full fetch's.
      service.misbehaving = false;
      FetchedTimeline report;
      for (int again = 0; again < 8; ++again) {
        report = run(pages, full_text, service);
        expectSound(round);
        Result<FetchPlan> plan = store.plan(AccountKey{"alice"}, service.reportDepth(pages),
                                            full_text, {}, service.memberSets());
        ASSERT_TRUE(plan);
        if (plan->gaps.empty()) break;
      }
      EXPECT_FALSE(report.failure);
      // A source without clients may show those the store holds from
      // another source's read of the same post; one with clients shows its
      // own, as without the store.
      EXPECT_EQ(linesOf(report.tweets, service.gives_clients),
                linesOf(withoutStore(pages, full_text), service.gives_clients))
          << "round " << round;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 20);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

constexpr std::int64_t kNothingWanted = std::numeric_limits<std::int64_t>::max();

TEST(StoreCoverageTest, ThePlanFillsTheGapsAboveTheWantedPosts) {
  const struct Case {
    const char* what;
    std::vector<IdInterval> cover;  // highest first
    std::optional<std::int64_t> wanted_low;
    FetchPlan plan;
  } cases[] = {
      {"nothing covered: the whole timeline", {}, std::nullopt, {}},
      {"nothing covered, nothing wanted", {}, kNothingWanted, {}},
      {"covered to the end of the timeline",
       {{1, 300}},
       std::nullopt,
       {.newer = {.since_id = 300}, .gaps = {}}},
      {"the store holds fewer than wanted: the stretch below",
       {{260, 300}},
       std::nullopt,
       {.newer = {.since_id = 300}, .gaps = {{.since_id = 0, .max_id = 259}}}},
      {"the wanted posts lie in the cover",
       {{260, 300}},
       270,
       {.newer = {.since_id = 300}, .gaps = {}}},
      {"the wanted posts reach the cover's bottom exactly",
       {{260, 300}},
       260,
       {.newer = {.since_id = 300}, .gaps = {}}},
      {"the wanted posts reach one below the cover",
       {{260, 300}},
       259,
       {.newer = {.since_id = 300}, .gaps = {{.since_id = 0, .max_id = 259}}}},
      {"nothing wanted: no gap matters",
       {{560, 600}, {260, 300}},
       kNothingWanted,
       {.newer = {.since_id = 600}, .gaps = {}}},
      {"a gap between two intervals",
       {{560, 600}, {260, 300}},
       280,
       {.newer = {.since_id = 600}, .gaps = {{.since_id = 300, .max_id = 559}}}},
      {"a gap, and the stretch below the lowest cover, newest first",
       {{560, 600}, {260, 300}},
       std::nullopt,
       {.newer = {.since_id = 600},
        .gaps = {{.since_id = 300, .max_id = 559}, {.since_id = 0, .max_id = 259}}}},
      {"the wanted posts end in a gap: it is planned, those below not",
       {{560, 600}, {260, 300}, {10, 100}},
       400,
       {.newer = {.since_id = 600}, .gaps = {{.since_id = 300, .max_id = 559}}}},
      {"three intervals, the last down to id 1",
       {{560, 600}, {260, 300}, {1, 100}},
       std::nullopt,
       {.newer = {.since_id = 600},
        .gaps = {{.since_id = 300, .max_id = 559}, {.since_id = 100, .max_id = 259}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fetchPlanOf(c.cover, c.wanted_low), c.plan) << c.what;
  }
}

TEST(StoreCoverageTest, TheCommonCoverIsWhatBothCover) {
  const struct Case {
    const char* what;
    std::vector<IdInterval> a, b, common;  // highest first
  } cases[] = {
      {"nothing and something", {}, {{1, 30}}, {}},
      {"the same", {{1, 30}}, {{1, 30}}, {{1, 30}}},
      {"one within the other", {{10, 20}}, {{1, 30}}, {{10, 20}}},
      {"overlapping", {{15, 40}}, {{1, 30}}, {{15, 30}}},
      {"touching only at an end", {{30, 40}}, {{1, 30}}, {{30, 30}}},
      {"apart", {{31, 40}}, {{1, 30}}, {}},
      {"one across two", {{1, 100}}, {{80, 90}, {40, 60}, {5, 10}}, {{80, 90}, {40, 60}, {5, 10}}},
      {"two across two",
       {{50, 100}, {1, 20}},
       {{90, 120}, {10, 60}},
       {{90, 100}, {50, 60}, {10, 20}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commonCover(c.a, c.b), c.common) << c.what;
    EXPECT_EQ(commonCover(c.b, c.a), c.common) << c.what << " (the other way)";
  }
}

// A run whose source gives the clients plans over the stretches pages that
// gave them covered; one whose source does not, over every page's.
TEST(StoreCoverageTest, EachMemberSetIsCoveredByThePagesThatGiveIt) {
  const MemberSets v2{MemberSet::kPosts};
  const MemberSets v11 = MemberSets::all();
  auto page = [](std::vector<std::int64_t> ids) {
    std::vector<Tweet> posts;
    for (std::int64_t id : ids) posts.push_back(Tweet{.id = id, .text = "t"});
    return posts;
  };
  const struct Step {
    const char* what;
    MemberSets gives;
    std::vector<Tweet> posts;
    PageSpan span;
    FetchPlan v2_plan, v11_plan;  // of the newest 3 posts then
  } steps[] = {
      {"version 2 reads the timeline to its end",
       v2,
       page({300, 200, 100}),
       {.reached_since = true},
       {.newer = {.since_id = 300}, .gaps = {}},
       {}},
      {"version 1.1 reads its newest posts",
       v11,
       page({300, 200}),
       {},
       {.newer = {.since_id = 300}, .gaps = {}},
       {.newer = {.since_id = 300}, .gaps = {{.since_id = 0, .max_id = 199}}}},
      {"version 1.1 reads below them to the end",
       v11,
       page({200, 100}),
       {.max_id = 200, .reached_since = true},
       {.newer = {.since_id = 300}, .gaps = {}},
       {.newer = {.since_id = 300}, .gaps = {}}},
      {"version 2 reads newer posts: version 1.1 reads them again",
       v2,
       page({500, 400, 300}),
       {},
       {.newer = {.since_id = 500}, .gaps = {}},
       {.newer = {.since_id = 300}, .gaps = {}}},
  };
  TempDir dir;
  PostStore store = openStore(dir / "posts.db");
  for (const Step& step : steps) {
    PageSpan span = step.span;
    span.members = step.gives;
    ASSERT_FALSE(store.addPage({"alice"}, step.posts, false, span)) << step.what;
    EXPECT_EQ(*store.plan(AccountKey{"alice"}, 3, false, {}, v2), step.v2_plan) << step.what;
    EXPECT_EQ(*store.plan(AccountKey{"alice"}, 3, false, {}, v11), step.v11_plan) << step.what;
  }
  EXPECT_EQ(*store.plan(AccountKey{"alice"}, 3, false, {}, {}), FetchPlan{}) << "no member set";
}

TEST(StoreCoverageTest, APageCoversWhatItsRangeSays) {
  auto page = [](std::vector<std::int64_t> ids) {
    std::vector<Tweet> posts;
    for (std::int64_t id : ids) posts.push_back(Tweet{.id = id});
    return posts;
  };
  const struct Case {
    const char* what;
    std::vector<Tweet> posts;
    PageSpan span;
    std::optional<IdInterval> cover;
  } cases[] = {
      {"the first page: from its lowest to its highest",
       page({300, 290, 280}),
       {},
       IdInterval{280, 300}},
      {"a page below: up to its max_id", page({279, 270}), {.max_id = 280}, IdInterval{270, 280}},
      {"an empty page covers nothing", page({}), {.max_id = 280}, std::nullopt},
      {"an empty first page covers nothing", page({}), {}, std::nullopt},
      {"the end of the timeline: down to id 1",
       page({20, 10}),
       {.max_id = 30, .reached_since = true},
       IdInterval{1, 30}},
      {"the end of the timeline, empty",
       page({}),
       {.max_id = 30, .reached_since = true},
       IdInterval{1, 30}},
      {"since_id reached: down to one above it",
       page({}),
       {.max_id = 30, .since_id = 10, .reached_since = true},
       IdInterval{11, 30}},
      {"since_id reached on a first page without posts",
       page({}),
       {.since_id = 10, .reached_since = true},
       std::nullopt},
      {"since_id reached on a first page",
       page({40, 20}),
       {.since_id = 10, .reached_since = true},
       IdInterval{11, 40}},
      {"posts above max_id count for nothing", page({900, 890}), {.max_id = 500}, std::nullopt},
      {"posts at or below since_id count for nothing",
       page({300, 200}),
       {.since_id = 400},
       std::nullopt},
      {"some in range", page({900, 490, 480}), {.max_id = 500}, IdInterval{480, 500}},
      {"posts without an id count for nothing", page({0, 0}), {}, std::nullopt},
      {"a max_id below since_id covers nothing",
       page({}),
       {.max_id = 5, .since_id = 10, .reached_since = true},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pageCover(c.span, c.posts), c.cover) << c.what;
  }
}

}  // namespace
}  // namespace flockscope
