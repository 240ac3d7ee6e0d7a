// Paged collection of a timeline over a scripted transport.
#include "getUserTweets.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fakeTransport.h"

namespace flockscope {
namespace {

constexpr char kUrl[] = "https://api.twitter.com/1.1/statuses/user_timeline.json?count=200";

struct Collection {
  std::vector<Tweet> tweets;
  std::optional<Failure> failure;
  std::vector<SentRequest> sent;
};

Collection collect(FakeTransport::Script script, const std::string& username = "jack",
                   int iterations = 3) {
  Collection run;
  TwitterClient client({}, std::make_unique<FakeTransport>(std::move(script), &run.sent));
  FetchedTimeline fetched = getTweets(client, username, {.pages = iterations});
  run.tweets = std::move(fetched.tweets);
  run.failure = std::move(fetched.failure);
  return run;
}

// The whole analysis of one account, as option 1 prints it after the name.
struct Analysis {
  std::string out;
  std::string err;
  std::vector<SentRequest> sent;
};

Analysis analyze(FakeTransport::Script script, bool progress = false) {
  Analysis run;
  TwitterClient client({}, std::make_unique<FakeTransport>(std::move(script), &run.sent));
  std::ostringstream out, err;
  analyzeAccount(client, "jack", {}, Console{out, err, progress});
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::vector<std::string> urls(const Collection& run) {
  std::vector<std::string> out;
  for (const SentRequest& r : run.sent) out.push_back(r.url);
  return out;
}

// Ids above 2^53, so that any trip through a double would show.
constexpr std::int64_t kBase = 1334262736497770000;

TEST(GetTweetsTest, ThreeFullPagesPageByTheLastId) {
  Collection run = collect([](std::size_t i, const std::string&) {
    return ok(pageWithIds(idsDownTo(kBase - 200 * static_cast<std::int64_t>(i), 200)));
  });
  EXPECT_EQ(urls(run),
            (std::vector<std::string>{
                std::string(kUrl) + "&screen_name=jack",
                std::string(kUrl) + "&max_id=" + std::to_string(kBase) + "&screen_name=jack",
                std::string(kUrl) + "&max_id=" + std::to_string(kBase - 200) + "&screen_name=jack",
            }));
  ASSERT_EQ(run.tweets.size(), 600u);
  EXPECT_EQ(run.tweets.front().id, kBase + 199);
  EXPECT_EQ(run.tweets.back().id, kBase - 400);
  EXPECT_FALSE(run.failure);
}

// The service's max_id is inclusive: each later page starts with the record
// the request named. That record is kept once.
TEST(GetTweetsTest, SeamRecordIsCountedOnce) {
  Collection run = collect([](std::size_t i, const std::string&) {
    std::int64_t seam = kBase - 199 * static_cast<std::int64_t>(i);
    return ok(pageWithIds(idsDownTo(seam, 200)));
  });
  EXPECT_EQ(run.sent.size(), 3u);
  EXPECT_EQ(run.tweets.size(), 598u);
  EXPECT_NE(run.sent[1].url.find("max_id=" + std::to_string(kBase)), std::string::npos);
  EXPECT_NE(run.sent[2].url.find("max_id=" + std::to_string(kBase - 199)), std::string::npos);
  for (std::size_t i = 1; i < run.tweets.size(); ++i) {
    ASSERT_EQ(run.tweets[i].id, run.tweets[i - 1].id - 1) << i;
  }
}

TEST(GetTweetsTest, EndsOnEmptyOrRepeatedPage) {
  // 50 records, then an empty page.
  Collection short_timeline = collect([](std::size_t i, const std::string&) {
    return ok(i == 0 ? pageWithIds(idsDownTo(kBase, 50)) : "[]");
  });
  EXPECT_EQ(short_timeline.sent.size(), 2u);
  EXPECT_EQ(short_timeline.tweets.size(), 50u);

  // Later pages hold only the record named by max_id: nothing new, so the
  // collection ends after the second request.
  Collection repeating = collect([](std::size_t i, const std::string&) {
    return ok(i == 0 ? pageWithIds(idsDownTo(kBase, 50)) : pageWithIds({kBase}));
  });
  EXPECT_EQ(repeating.sent.size(), 2u);
  EXPECT_EQ(repeating.tweets.size(), 50u);

  // The same full page again and again.
  Collection same = collect(
      [](std::size_t, const std::string&) { return ok(pageWithIds(idsDownTo(kBase, 200))); });
  EXPECT_EQ(same.sent.size(), 2u);
  EXPECT_EQ(same.tweets.size(), 200u);
}

TEST(GetTweetsTest, RepeatsInsideOnePageDroppedButIdZeroKept) {
  Collection run = collect([](std::size_t i, const std::string&) {
    return ok(i == 0 ? pageWithIds({5, 5, 0, 0, 4}) : "[]");
  });
  ASSERT_EQ(run.tweets.size(), 4u);
  EXPECT_EQ(run.tweets[0].id, 5);
  EXPECT_EQ(run.tweets[1].id, 0);
  EXPECT_EQ(run.tweets[2].id, 0);
  EXPECT_EQ(run.tweets[3].id, 4);
}

TEST(GetTweetsTest, LastRecordWithoutIdSendsNoMaxId) {
  Collection run = collect([](std::size_t i, const std::string&) {
    return ok(i == 0 ? pageWithIds({7, 0}) : "[]");
  });
  ASSERT_EQ(run.sent.size(), 2u);
  EXPECT_EQ(run.sent[1].url, std::string(kUrl) + "&screen_name=jack");
}

TEST(GetTweetsTest, EmptyUsernameSendsNoScreenName) {
  Collection run = collect([](std::size_t, const std::string&) { return ok("[]"); }, "");
  ASSERT_EQ(run.sent.size(), 1u);
  EXPECT_EQ(run.sent[0].url, kUrl);
  EXPECT_TRUE(run.tweets.empty());
}

TEST(GetTweetsTest, NoRequestForZeroIterations) {
  Collection run = collect([](std::size_t, const std::string&) { return ok("[]"); }, "jack", 0);
  EXPECT_TRUE(run.sent.empty());
}

TEST(GetTweetsTest, FailuresEndTheCollection) {
  Collection first =
      collect([](std::size_t, const std::string&) { return noAnswer("Could not resolve host"); });
  EXPECT_EQ(first.sent.size(), 1u);
  EXPECT_TRUE(first.tweets.empty());
  ASSERT_TRUE(first.failure);
  EXPECT_EQ(first.failure->message, "Could not resolve host");

  Collection second = collect([](std::size_t i, const std::string&) -> Result<HttpReply> {
    return i == 0 ? ok(pageWithIds(idsDownTo(kBase, 200)))
                  : HttpReply{401, R"({"errors":[{"code":89,"message":"Invalid token"}]})", {}};
  });
  EXPECT_EQ(second.sent.size(), 2u);
  EXPECT_EQ(second.tweets.size(), 200u);
  ASSERT_TRUE(second.failure);
  EXPECT_EQ(second.failure->kind, Failure::Kind::kService);
}

TEST(AnalyzeAccountTest, OneErrorLinePerFailedCollection) {
  Analysis first = analyze([](std::size_t, const std::string&) {
    return noAnswer("Could not resolve host: api.twitter.com");
  });
  EXPECT_EQ(first.err, "error: Could not resolve host: api.twitter.com\n");
  EXPECT_EQ(first.out,
            "user selected: \033[36;1m@jack\n\033[0m-----------------------\n"
            "User @jack does not have tweets\n");

  Analysis second = analyze([](std::size_t i, const std::string&) -> Result<HttpReply> {
    return i == 0 ? ok(pageWithIds(idsDownTo(kBase, 200)))
                  : HttpReply{401, R"({"errors":[{"code":89,"message":"Invalid token"}]})", {}};
  });
  EXPECT_EQ(second.err, "error: twitter: 89 Invalid token\n");
  EXPECT_NE(second.out.find("Total of 200 tweets analyzed\n"), std::string::npos);

  // A service message is shown with its control characters neutralised.
  Analysis hostile = analyze([](std::size_t, const std::string&) -> Result<HttpReply> {
    return HttpReply{400, R"({"errors":[{"code":1,"message":"\u001b[2Jgone"}]})", {}};
  });
  EXPECT_EQ(hostile.err, "error: twitter: 1 \\x1b[2Jgone\n");
}

TEST(AnalyzeAccountTest, ProgressOnlyWhenAsked) {
  auto script = [](std::size_t i, const std::string&) {
    return ok(i == 0 ? pageWithIds({3, 2}) : "[]");
  };
  EXPECT_EQ(analyze(script).err, "");
  std::string err = analyze(script, true).err;
  EXPECT_NE(err.find("fetching @jack: page 1 of 3"), std::string::npos);
  EXPECT_NE(err.find("fetching @jack: page 2 of 3"), std::string::npos);
  EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K");
}

// With waiting allowed, a rate-limited page is waited for once and asked for
// again; a second refusal, a reset too far ahead or no permission fails it.
TEST(GetTweetsTest, RateLimitedPageWaitedForOnce) {
  constexpr std::int64_t kNow = 1700000000;
  auto limited = [](std::int64_t reset) -> Result<HttpReply> {
    return HttpReply{429,
                     R"({"errors":[{"code":88,"message":"Rate limit exceeded"}]})",
                     {{"x-rate-limit-reset", std::to_string(reset)}}};
  };
  struct Case {
    bool allowed;
    std::int64_t reset_in;
    int refusals;  // 429 answers before the page is given
    std::size_t requests, waits, tweets;
    bool failed;
  } cases[] = {
      {true, 2, 1, 3, 1, 2, false}, {true, kLongestRateLimitWait, 1, 3, 1, 2, false},
      {true, 2, 2, 2, 1, 0, true},  {true, kLongestRateLimitWait + 1, 1, 1, 0, 0, true},
      {false, 2, 1, 1, 0, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<SentRequest> sent;
    TwitterClient client(
        {},
        std::make_unique<FakeTransport>(
            [&](std::size_t i, const std::string&) -> Result<HttpReply> {
              if (i < static_cast<std::size_t>(c.refusals)) return limited(kNow + c.reset_in);
              return ok(i == static_cast<std::size_t>(c.refusals) ? pageWithIds({3, 2}) : "[]");
            },
            &sent),
        [] { return Result<std::string>("nonce"); }, [] { return kNow; });
    std::vector<std::int64_t> waited_for;
    FetchHooks hooks;
    hooks.wait_until = [&](std::int64_t until) { waited_for.push_back(until); };
    FetchedTimeline fetched =
        getTweets(client, "jack", {.pages = 3, .wait_on_rate_limit = c.allowed}, hooks);
    EXPECT_EQ(sent.size(), c.requests) << c.reset_in << " " << c.refusals;
    EXPECT_EQ(waited_for.size(), c.waits) << c.reset_in;
    for (std::int64_t until : waited_for) EXPECT_EQ(until, kNow + c.reset_in + 1);
    EXPECT_EQ(fetched.tweets.size(), c.tweets) << c.reset_in;
    EXPECT_EQ(fetched.failure.has_value(), c.failed) << c.reset_in;
    if (sent.size() >= 2) {
      EXPECT_EQ(sent[0].url, sent[1].url);
    }
  }
}

TEST(GetTweetsTest, FullTextAndPageLimit) {
  Collection run;
  TwitterClient client({}, std::make_unique<FakeTransport>(
                               [](std::size_t i, const std::string&) {
                                 return ok(pageWithIds(idsDownTo(kBase - 300 * i, 200)));
                               },
                               &run.sent));
  FetchedTimeline fetched = getTweets(client, "jack", {.pages = 5, .full_text = true});
  ASSERT_EQ(run.sent.size(), 5u);
  EXPECT_EQ(fetched.tweets.size(), 1000u);
  for (const SentRequest& r : run.sent) {
    EXPECT_TRUE(r.url.ends_with("&screen_name=jack&tweet_mode=extended")) << r.url;
  }
}

}  // namespace
}  // namespace flockscope
