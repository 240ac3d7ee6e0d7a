// The fetch driver over a scripted transport and a fake clock: the paging
// rules of one account, rate-limit waits, resends, and accounts side by side.
#include "fetch/timelineFetch.h"

#include <gtest/gtest.h>

#include <map>
#include <span>

#include "api/twitterClient.h"
#include "fakeTransport.h"
#include "recordingObserver.h"

namespace flockscope {
namespace {

constexpr char kUrl[] = "https://api.twitter.com/1.1/statuses/user_timeline.json?count=200";
// Ids above 2^53, so that any trip through a double would show.
constexpr std::int64_t kBase = 1334262736497770000;

// Everything a run leaves behind, gathered here because the transport, the observer and the client
// are gone once fetch() returns.
struct Fetched {
  std::vector<FetchedTimeline> timelines;
  // Each pair is the account's index in `names` and the Unix second at which its wait ends.
  std::vector<std::pair<std::size_t, std::int64_t>> waits;
  std::vector<SentRequest> sent;
  // Absolute wake-up times in milliseconds, not durations: a wait until second 1,700,000,003 shows
  // as 1,700,000,003,000.
  std::vector<std::int64_t> sleeps;
  std::size_t most_at_once = 0;

  // For runs of one account. at() throws if none was handed on, and the reference points into this
  // object, so the run has to be kept in a variable while it is used.
  const FetchedTimeline& only() const { return timelines.at(0); }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const SentRequest& r : sent) out.push_back(r.url);
    return out;
  }
};

// Fetches `names` over `script`, the clock starting at `clock`'s time.
Fetched fetch(FakeTransport::Script script, std::vector<std::string> names = {"jack"},
              FetchOptions options = {}, bool latest_first = false, FakeClock clock = FakeClock()) {
  // The transport writes to run.sent through a pointer, so `run` is declared before the client
  // that owns the transport and outlives it.
  Fetched run;
  auto transport = std::make_unique<FakeTransport>(std::move(script), &run.sent, latest_first);
  FakeTransport* seen = transport.get();
  TwitterClient client({}, std::move(transport), clock,
                       [] { return Result<std::string>("nonce"); });
  RecordingObserver recorder;
  // What getTweets returns concerns the run as a whole and has to be empty even when an account
  // fails; an account's own failure arrives in its FetchedTimeline.
  EXPECT_FALSE(getTweets(client, clock, names, options, recorder));
  run.most_at_once = seen->mostAtOnce();
  run.timelines = std::move(recorder.timelines);
  run.waits = std::move(recorder.waits);
  run.sleeps = clock.sleeps;
  return run;
}

TEST(GetTweetsTest, ThreeFullPagesPageByTheLastId) {
  Fetched run = fetch([](std::size_t i, const std::string&) {
    // The first argument of idsDownTo is the lowest id. Page 0 holds kBase + 199 down to kBase,
    // page 1 holds kBase - 1 down to kBase - 200, and page 2 ends at kBase - 400.
    return ok(pageWithIds(idsDownTo(kBase - 200 * static_cast<std::int64_t>(i), 200)));
  });
  EXPECT_EQ(run.urls(),
            (std::vector<std::string>{
                std::string(kUrl) + "&screen_name=jack",
                std::string(kUrl) + "&max_id=" + std::to_string(kBase) + "&screen_name=jack",
                std::string(kUrl) + "&max_id=" + std::to_string(kBase - 200) + "&screen_name=jack",
            }));
  ASSERT_EQ(run.only().tweets.size(), 600u);
  EXPECT_EQ(run.only().tweets.front().id, kBase + 199);
  EXPECT_EQ(run.only().tweets.back().id, kBase - 400);
  EXPECT_FALSE(run.only().failure);
}

// The service's max_id is inclusive: each later page starts with the record
// the request named. That record is kept once.
TEST(GetTweetsTest, SeamRecordIsCountedOnce) {
  Fetched run = fetch([](std::size_t i, const std::string&) {
    // Steps of 199 for pages of 200 make neighbours share one id: page 0 ends at kBase and page 1
    // runs from kBase down to kBase - 199. Two seams in 600 records leave 598.
    std::int64_t seam = kBase - 199 * static_cast<std::int64_t>(i);
    return ok(pageWithIds(idsDownTo(seam, 200)));
  });
  const std::vector<Tweet>& tweets = run.only().tweets;
  EXPECT_EQ(run.sent.size(), 3u);
  EXPECT_EQ(tweets.size(), 598u);
  EXPECT_NE(run.sent[2].url.find("max_id=" + std::to_string(kBase - 199)), std::string::npos);
  // Ids falling by exactly one show both that no seam record came twice and that none was lost.
  for (std::size_t i = 1; i < tweets.size(); ++i) ASSERT_EQ(tweets[i].id, tweets[i - 1].id - 1);
}

// What ends a collection, and what its requests carry.
TEST(GetTweetsTest, EndOfCollection) {
  // A short page does not end a collection: after 50 records a second request still goes out. What
  // ends it is a page with nothing new or the limit in `pages`, so the first four rows expect two
  // requests although three are allowed.
  struct Case {
    const char* what;
    std::function<std::string(std::size_t)> page;
    std::string username;
    int pages;
    std::vector<std::string> urls;  // "" for the first page's URL
    std::size_t tweets;
  } cases[] = {
      {"50 records, then an empty page",
       [](std::size_t i) { return i == 0 ? pageWithIds(idsDownTo(kBase, 50)) : "[]"; },
       "jack",
       3,
       {"", "&max_id=" + std::to_string(kBase) + "&screen_name=jack"},
       50},
      {"later pages hold only the record max_id named: nothing new",
       [](std::size_t i) {
         // A service with nothing older than kBase still answers with kBase itself. Counting that
         // page as progress would repeat the same request until the limit.
         return i == 0 ? pageWithIds(idsDownTo(kBase, 50)) : pageWithIds({kBase});
       },
       "jack",
       3,
       {"", "&max_id=" + std::to_string(kBase) + "&screen_name=jack"},
       50},
      {"the same full page again and again",
       [](std::size_t) { return pageWithIds(idsDownTo(kBase, 200)); },
       "jack",
       3,
       {"", "&max_id=" + std::to_string(kBase) + "&screen_name=jack"},
       200},
      {"a last record without id sends no max_id",
       [](std::size_t i) {
         // Id 0 stands for a missing id, and the page's last record decides: the 7 before it is
         // not used instead, so the second request equals the first.
         return i == 0 ? pageWithIds({7, 0}) : "[]";
       },
       "jack",
       3,
       {"", "&screen_name=jack"},
       2},
      {"an empty screen name is sent as none", [](std::size_t) { return "[]"; }, "", 3, {"?"}, 0},
      {"no request for zero pages", [](std::size_t) { return "[]"; }, "jack", 0, {}, 0},
      {"the page limit",
       [](std::size_t i) { return pageWithIds(idsDownTo(kBase - 300 * i, 200)); },
       "jack",
       1,
       {""},
       200},
  };
  for (const Case& c : cases) {
    Fetched run = fetch([&](std::size_t i, const std::string&) { return ok(c.page(i)); },
                        {c.username}, {.pages = c.pages});
    std::vector<std::string> expected;
    for (const std::string& url : c.urls) {
      if (url == "?") {
        expected.push_back(kUrl);
      } else {
        expected.push_back(std::string(kUrl) + (url.empty() ? "&screen_name=jack" : url));
      }
    }
    EXPECT_EQ(run.urls(), expected) << c.what;
    // Even the row with zero pages has a timeline to read here: an account that sent no request is
    // still handed on, with no statuses.
    EXPECT_EQ(run.only().tweets.size(), c.tweets) << c.what;
  }
}

TEST(GetTweetsTest, RepeatsInsideOnePageDroppedButIdZeroKept) {
  Fetched run = fetch([](std::size_t i, const std::string&) {
    // The second 5 goes as a repeat, while both zeros stay: without an id nothing shows that two
    // statuses are the same, and dropping one could lose a record.
    return ok(i == 0 ? pageWithIds({5, 5, 0, 0, 4}) : "[]");
  });
  std::vector<std::int64_t> ids;
  for (const Tweet& t : run.only().tweets) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 0, 0, 4}));
}

TEST(GetTweetsTest, FailuresEndTheCollection) {
  Fetched first =
      fetch([](std::size_t, const std::string&) { return noAnswer("Could not resolve host"); });
  // A single request shows that a failure of this kind is not resent, unlike kNotProcessed in
  // UnprocessedRequestsSentAgain.
  EXPECT_EQ(first.sent.size(), 1u);
  EXPECT_TRUE(first.only().tweets.empty());
  ASSERT_TRUE(first.only().failure);
  EXPECT_EQ(first.only().failure->message, "Could not resolve host");

  Fetched second = fetch([](std::size_t i, const std::string&) {
    return i == 0 ? ok(pageWithIds(idsDownTo(kBase, 200)))
                  : answer(401, R"({"errors":[{"code":89,"message":"Invalid token"}]})");
  });
  EXPECT_EQ(second.sent.size(), 2u);
  // The page fetched before the refusal is kept beside the failure, so one account can have both
  // statuses and a failure. The third page is not asked for.
  EXPECT_EQ(second.only().tweets.size(), 200u);
  ASSERT_TRUE(second.only().failure);
  EXPECT_EQ(second.only().failure->kind, Failure::Kind::kService);
}

TEST(GetTweetsTest, FullTextAsked) {
  Fetched run = fetch(
      [](std::size_t i, const std::string&) {
        return ok(pageWithIds(idsDownTo(kBase - 300 * static_cast<std::int64_t>(i), 200)));
      },
      {"jack"}, {.pages = 5, .full_text = true});
  ASSERT_EQ(run.sent.size(), 5u);
  EXPECT_EQ(run.only().tweets.size(), 1000u);
  for (const SentRequest& r : run.sent) {
    EXPECT_TRUE(r.url.ends_with("&screen_name=jack&tweet_mode=extended")) << r.url;
  }
}

// With waiting allowed, a rate-limited page is waited for once, on the
// clock, and asked for again; a second refusal, a reset too far ahead or no
// permission fails it.
TEST(GetTweetsTest, RateLimitedPageWaitedForOnce) {
  constexpr std::int64_t kNow = 1'700'000'000;
  struct Case {
    bool allowed;
    std::int64_t reset_in;
    int refusals;  // 429 answers before the page is given
    // A successful row takes three requests: the refused one, its repeat, and the empty page that
    // ends the collection. A second refusal fails the page after two requests and one wait. A
    // reset exactly kLongestRateLimitWait ahead is still waited for; one second more is not.
    std::size_t requests, waits, tweets;
    bool failed;
  } cases[] = {
      {true, 2, 1, 3, 1, 2, false}, {true, kLongestRateLimitWait, 1, 3, 1, 2, false},
      {true, 2, 2, 2, 1, 0, true},  {true, kLongestRateLimitWait + 1, 1, 1, 0, 0, true},
      {false, 2, 1, 1, 0, 0, true},
  };
  for (const Case& c : cases) {
    Fetched run = fetch(
        [&](std::size_t i, const std::string&) -> Result<HttpReply> {
          if (i < static_cast<std::size_t>(c.refusals)) return rateLimited(kNow + c.reset_in);
          return ok(i == static_cast<std::size_t>(c.refusals) ? pageWithIds({3, 2}) : "[]");
        },
        {"jack"}, {.pages = 3, .wait_on_rate_limit = c.allowed}, false, FakeClock(kNow * 1000));
    std::string shown = std::to_string(c.reset_in) + " " + std::to_string(c.refusals);
    EXPECT_EQ(run.sent.size(), c.requests) << shown;
    ASSERT_EQ(run.waits.size(), c.waits) << shown;
    // The retry time lies one second past the announced reset: a reset in 2 seconds is waited for
    // until kNow + 3.
    for (auto [index, until] : run.waits) EXPECT_EQ(until, kNow + c.reset_in + 1);
    // Without a progress line the wait is one sleep, to the retry time.
    std::vector<std::int64_t> sleeps(c.waits, (kNow + c.reset_in + 1) * 1000);
    EXPECT_EQ(run.sleeps, sleeps) << shown;
    EXPECT_EQ(run.only().tweets.size(), c.tweets) << shown;
    EXPECT_EQ(run.only().failure.has_value(), c.failed) << shown;
    if (run.sent.size() >= 2) {
      EXPECT_EQ(run.sent[0].url, run.sent[1].url);
    }
    if (c.failed && c.refusals > 0) {
      EXPECT_EQ(run.only().failure->kind, Failure::Kind::kRateLimited);
    }
  }
}

// A request the server did not process is sent again, signed afresh, a
// bounded number of times.
TEST(GetTweetsTest, UnprocessedRequestsSentAgain) {
  for (int refusals : {1, kMaxResends, kMaxResends + 1}) {
    Fetched run = fetch([&](std::size_t i, const std::string&) -> Result<HttpReply> {
      if (i < static_cast<std::size_t>(refusals)) {
        return std::unexpected(Failure{Failure::Kind::kNotProcessed, "stream refused"});
      }
      return ok(i == static_cast<std::size_t>(refusals) ? pageWithIds({3, 2}) : "[]");
    });
    if (refusals <= kMaxResends) {
      EXPECT_EQ(run.sent.size(), static_cast<std::size_t>(refusals) + 2) << refusals;
      EXPECT_EQ(run.only().tweets.size(), 2u) << refusals;
      EXPECT_FALSE(run.only().failure) << refusals;
    } else {
      EXPECT_EQ(run.sent.size(), static_cast<std::size_t>(kMaxResends) + 1);
      ASSERT_TRUE(run.only().failure);
      EXPECT_EQ(run.only().failure->message, "stream refused");
    }
    for (std::size_t i = 1; i < run.sent.size() && i <= static_cast<std::size_t>(refusals); ++i) {
      EXPECT_EQ(run.sent[i].url, run.sent[0].url);
    }
  }
}

// Accounts run side by side, at most kAccountsAtOnce from the first not yet
// handed on, each one's pages in order, and are handed on in argument order
// whatever order their answers come in.
TEST(GetTweetsTest, AccountsSideBySideHandedOnInOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("user" + std::to_string(i));
  // Each account has as many pages of one status as its number modulo 3.
  auto script = [](std::size_t, const std::string& url) {
    // The script goes by the URL, since the request's index says nothing about the account when
    // requests interleave. 16 is the length of "screen_name=user"; stoi stops at the first
    // character that is no digit.
    std::size_t at = url.find("screen_name=user") + 16;
    int number = std::stoi(url.substr(at));
    bool later = url.find("max_id=") != std::string::npos;
    std::int64_t id = 1000 * number + 1;
    if (number % 3 == 0 || (later && number % 3 == 1)) return ok("[]");
    // A later page repeats the record max_id named and adds one: user2 gets 2001, then 2001 and
    // 2000, which makes two statuses after the repeat is dropped.
    return ok(pageWithIds(later ? std::vector<std::int64_t>{id, id - 1} : std::vector{id}));
  };
  for (bool latest_first : {false, true}) {
    Fetched run = fetch(script, names, {}, latest_first);
    ASSERT_EQ(run.timelines.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::size_t expected[] = {0, 1, 2};
      EXPECT_EQ(run.timelines[i].tweets.size(), expected[i % 3]) << i;
    }
    EXPECT_LE(run.most_at_once, kAccountsAtOnce);
    // Without this, a driver that fetched one account after another would pass the check above.
    EXPECT_GT(run.most_at_once, 1u);
    // Each account's own requests in page order.
    for (const std::string& name : names) {
      std::vector<std::string> own;
      for (const std::string& url : run.urls()) {
        // Matching the end of the URL keeps user1 apart from user10 to user19, whose URLs contain
        // "screen_name=user1" too.
        if (url.ends_with("screen_name=" + name)) own.push_back(url);
      }
      ASSERT_FALSE(own.empty()) << name;
      EXPECT_EQ(own[0].find("max_id"), std::string::npos) << name;
    }
  }
}

// What the accounts not yet handed on hold stays within the budget: no
// account but the first sends a request while the others hold more.
TEST(GetTweetsTest, HeldStatusesWithinTheBudget) {
  constexpr std::size_t kText = 1u << 20;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("user" + std::to_string(i));
  auto number = [](const std::string& url) {
    return static_cast<std::size_t>(std::stoi(url.substr(url.find("screen_name=user") + 16)));
  };
  std::vector<std::size_t> answered(names.size());  // bytes of text each account got
  // handed_on is the number of finished accounts and, since they are handed on in order, also the
  // index of the first one still open. The observer below raises it and the script reads it.
  std::size_t handed_on = 0, largest_held = 0;
  Fetched run;
  FakeClock clock;
  TwitterClient client({},
                       std::make_unique<FakeTransport>(
                           [&](std::size_t, const std::string& url) {
                             std::size_t n = number(url);
                             std::size_t held = 0;
                             for (std::size_t j = handed_on; j < names.size(); ++j) {
                               held += answered[j];
                             }
                             // The account next in line is left out of the measurement, because it
                             // has to go on whatever the others hold: only its completion lets
                             // anything be handed on.
                             if (n != handed_on) largest_held = std::max(largest_held, held);
                             // Three pages of four statuses of 1 MiB each.
                             if (answered[n] >= 12 * kText) return ok("[]");
                             std::string page = "[";
                             for (int k = 0; k < 4; ++k) {
                               // Ids go on falling over the pages, 1000000 to 999997, then from
                               // 999996, so that no status is dropped as a repeat and each account
                               // ends with twelve.
                               std::int64_t id = static_cast<std::int64_t>(
                                   1000000 - answered[n] / kText - static_cast<std::size_t>(k));
                               if (k != 0) page += ',';
                               page += R"({"id":)";
                               page += std::to_string(id);
                               page += R"(,"text":")";
                               page.append(kText, 'a');
                               page += "\"}";
                             }
                             answered[n] += 4 * kText;
                             return ok(page + "]");
                           },
                           &run.sent),
                       clock, [] { return Result<std::string>("nonce"); });
  class Counter : public FetchObserver {
   public:
    explicit Counter(std::size_t& handed) : handed_(handed) {}
    std::optional<Failure> finished(std::size_t, FetchedTimeline fetched) override {
      EXPECT_EQ(fetched.tweets.size(), 12u);
      ++handed_;
      return std::nullopt;
    }
    std::size_t& handed_;
  } counter(handed_on);
  EXPECT_FALSE(getTweets(client, clock, names, {}, counter));
  EXPECT_EQ(handed_on, names.size());
  // A fetch of one account at a time would leave this at 0 and meet the budget without testing it.
  EXPECT_GT(largest_held, 0u);
  EXPECT_LE(largest_held, kHeldBytesBudget);
}

// What a collection holds counts every string and list of its statuses.
TEST(TimelineCollectionTest, HeldBytesCountEveryMemberOfAStatus) {
  constexpr std::size_t kLong = 1u << 16;
  const std::string text(kLong, 'a');
  auto members = [&](int which) {
    Tweet tweet;
    tweet.id = which + 1;
    std::string* strings[] = {&tweet.created_at, &tweet.source, &tweet.text,
                              &tweet.reply_to,   &tweet.lang,   &tweet.reposted};
    if (which < 6) *strings[which] = text;
    if (which == 6) tweet.mentions.assign(4, text);
    if (which == 7) tweet.links.assign(4, text);
    // Here the cost is the string objects themselves and not their text: 65536 empty strings still
    // take sizeof(std::string) each.
    if (which == 8) tweet.links.resize(kLong);  // many short ones
    return tweet;
  };
  for (int which = 0; which < 9; ++which) {
    TimelineCollection collection("jack", {}, {.requests = 2});
    collection.addPage(TimelinePage{{members(which)}, PageCursor{}});
    std::size_t least = which == 6 || which == 7 ? 4 * kLong
                        : which == 8             ? kLong * sizeof(std::string)
                                                 : kLong;
    // Only a lower bound, since a string or vector may reserve more than it was asked to hold.
    EXPECT_GE(collection.bytes(), sizeof(Tweet) + least) << which;
    EXPECT_EQ(collection.bytes(), heldBytes(members(which))) << which;
  }
}

// A rate-limited account waits alone: the others are fetched meanwhile, and
// the fetch sleeps only when nothing else is under way.
TEST(GetTweetsTest, RateLimitedAccountWaitsAlone) {
  constexpr std::int64_t kNow = 1'700'000'000;
  bool limited_once = false;
  Fetched run = fetch(
      [&](std::size_t, const std::string& url) -> Result<HttpReply> {
        if (url.ends_with("screen_name=b") && !limited_once) {
          limited_once = true;
          return rateLimited(kNow + 60);
        }
        if (url.find("max_id") != std::string::npos) return ok("[]");
        return ok(pageWithIds({10, 9}));
      },
      {"a", "b", "c"}, {.wait_on_rate_limit = true}, false, FakeClock(kNow * 1000));
  ASSERT_EQ(run.timelines.size(), 3u);
  for (const FetchedTimeline& t : run.timelines) EXPECT_EQ(t.tweets.size(), 2u);
  EXPECT_EQ(run.waits, (std::vector<std::pair<std::size_t, std::int64_t>>{{1, kNow + 61}}));
  EXPECT_EQ(run.sleeps, std::vector<std::int64_t>{(kNow + 61) * 1000});
  // c was fetched in full before b was asked again.
  std::vector<std::string> urls = run.urls();
  std::vector<std::size_t> b_at, c_at;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (urls[i].ends_with("screen_name=b")) b_at.push_back(i);
    if (urls[i].ends_with("screen_name=c")) c_at.push_back(i);
  }
  ASSERT_EQ(b_at.size(), 3u);
  ASSERT_EQ(c_at.size(), 2u);
  // b_at[1] is the repeat after the wait, so c's last request has to come before it.
  EXPECT_LT(c_at.back(), b_at[1]);
}

}  // namespace
}  // namespace flockscope

namespace flockscope {
namespace {

// Takes each account's posts as its pages arrive: the ids of every page
// given to each account's sink, and what finished() was handed.
class StreamingObserver : public FetchObserver {
 public:
  class IdSink : public PostSink {
   public:
    void addPosts(std::span<const Tweet> posts) override {
      std::vector<std::int64_t>& page = pages.emplace_back();
      for (const Tweet& post : posts) page.push_back(post.id);
    }
    std::size_t heldBytes() const override { return pages.size() * bytes_a_page; }
    std::vector<std::vector<std::int64_t>> pages;
    std::size_t bytes_a_page = 0;  // what it says it holds for each page given
  };

  bool takesPostsAsRead() const override { return true; }
  PostSink* sinkOf(std::size_t index) override {
    ++asked[index];
    sinks[index].bytes_a_page = bytes_a_page;
    return &sinks[index];
  }
  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    EXPECT_EQ(index, timelines.size()) << "accounts are handed on in order";
    timelines.push_back(std::move(fetched));
    return std::nullopt;
  }

  std::map<std::size_t, IdSink> sinks;
  std::map<std::size_t, int> asked;
  std::vector<FetchedTimeline> timelines;
  std::size_t bytes_a_page = 0;  // of every sink
};

// What the sinks of the accounts not yet handed on hold counts in the
// budget: no account but the first is answered while they hold more.
TEST(GetTweetsTest, WhatTheSinksHoldWithinTheBudget) {
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) names.push_back("user" + std::to_string(i));
  StreamingObserver streaming;
  // No more than an answer adds, as the budget allows for each request.
  streaming.bytes_a_page = 3u << 20;
  std::size_t largest_held = 0;
  FakeClock clock;
  std::vector<SentRequest> sent;
  auto script = [&](std::size_t, const std::string& url) {
    std::size_t n = static_cast<std::size_t>(std::stoi(url.substr(url.find("=user") + 5)));
    std::size_t held = 0;
    for (const auto& [index, sink] : streaming.sinks) {
      if (index >= streaming.timelines.size()) held += sink.heldBytes();
    }
    if (n != streaming.timelines.size()) largest_held = std::max(largest_held, held);
    std::size_t page = streaming.sinks[n].pages.size();
    if (page == 4) return ok("[]");
    std::int64_t top = 1000000 - static_cast<std::int64_t>(2 * page);
    return ok(pageWithIds({top, top - 1}));
  };
  TwitterClient client({}, std::make_unique<FakeTransport>(script, &sent), clock,
                       [] { return Result<std::string>("nonce"); });
  EXPECT_FALSE(getTweets(client, clock, names, {.pages = 4}, streaming));
  ASSERT_EQ(streaming.timelines.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(streaming.sinks[i].pages.size(), 4u);
  EXPECT_GT(largest_held, 0u);
  EXPECT_LE(largest_held, kHeldBytesBudget);
}

// An observer that takes the posts as they are read gets, for each page,
// the posts the collection keeps of it, and in finished() only the failure:
// page after page, the same posts as one that gets them all at the end.
TEST(GetTweetsTest, PostsGoToTheSinkPageByPage) {
  struct Case {
    const char* what;
    FakeTransport::Script script;
    std::vector<std::string> names;
    std::size_t pages_with_posts;  // of each account
  };
  const std::vector<Case> cases = {
      {"seam pages",
       [](std::size_t i, const std::string&) {
         return ok(pageWithIds(idsDownTo(kBase - 199 * static_cast<std::int64_t>(i), 200)));
       },
       {"jack"},
       3},
      {"repeats inside a page, ids 0 kept",
       [](std::size_t i, const std::string&) {
         return ok(i == 0 ? pageWithIds({5, 5, 0, 0, 4}) : "[]");
       },
       {"jack"},
       1},
      {"a failure after the first page",
       [](std::size_t i, const std::string&) {
         return i == 0 ? ok(pageWithIds(idsDownTo(kBase, 200))) : noAnswer("Connection reset");
       },
       {"jack"},
       1},
      {"accounts side by side",
       [](std::size_t, const std::string& url) {
         if (url.find("max_id") != std::string::npos) return ok("[]");
         return ok(url.ends_with("=b") ? pageWithIds({20, 19}) : pageWithIds({10, 9, 8}));
       },
       {"a", "b", "c"},
       1},
  };
  for (const Case& c : cases) {
    Fetched held = fetch(c.script, c.names);
    FakeClock clock;
    std::vector<SentRequest> sent;
    TwitterClient client({}, std::make_unique<FakeTransport>(c.script, &sent), clock,
                         [] { return Result<std::string>("nonce"); });
    StreamingObserver streaming;
    EXPECT_FALSE(getTweets(client, clock, c.names, {}, streaming)) << c.what;
    ASSERT_EQ(streaming.timelines.size(), c.names.size()) << c.what;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(streaming.asked[i], 1) << c.what;
      EXPECT_TRUE(streaming.timelines[i].tweets.empty()) << c.what;
      EXPECT_EQ(streaming.timelines[i].failure.has_value(), held.timelines[i].failure.has_value())
          << c.what;
      const std::vector<std::vector<std::int64_t>>& pages = streaming.sinks[i].pages;
      EXPECT_EQ(pages.size(), c.pages_with_posts) << c.what;
      std::vector<std::int64_t> streamed, expected;
      for (const std::vector<std::int64_t>& page : pages) {
        EXPECT_FALSE(page.empty()) << c.what;
        streamed.insert(streamed.end(), page.begin(), page.end());
      }
      for (const Tweet& tweet : held.timelines[i].tweets) expected.push_back(tweet.id);
      EXPECT_EQ(streamed, expected) << c.what;
    }
  }
}

}  // namespace
}  // namespace flockscope
