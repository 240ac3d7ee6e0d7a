// The menu's analysis of one account over a scripted transport and a fake
// clock: its error lines, its progress line and its rate-limit countdown.
#include "getUserTweets.h"

#include <gtest/gtest.h>

#include <sstream>

#include "api/twitterClient.h"
#include "fakeTransport.h"
#include "output/reportText.h"

namespace flockscope {
namespace {

// Ids above 2^53, so that any trip through a double would show.
constexpr std::int64_t kBase = 1334262736497770000;

// The menu's analysis of one account, as option 1 prints it after the name.
struct Analysis {
  std::string out, err;
  std::vector<SentRequest> sent;
  std::vector<std::int64_t> sleeps;
};

Analysis analyze(FakeTransport::Script script, bool progress = false, FetchOptions options = {},
                 FakeClock clock = FakeClock()) {
  Analysis run;
  TwitterClient client({}, std::make_unique<FakeTransport>(std::move(script), &run.sent), clock);
  std::ostringstream out, err;
  Console console{out, err, progress};
  TextWriter writer(console.palette);
  EXPECT_FALSE(analyzeAccount(client, clock, "jack", options, writer, console));
  run.out = out.str();
  run.err = err.str();
  run.sleeps = clock.sleeps;
  return run;
}

TEST(AnalyzeAccountTest, OneErrorLinePerFailedCollection) {
  Analysis first = analyze([](std::size_t, const std::string&) {
    return noAnswer("Could not resolve host: api.twitter.com");
  });
  EXPECT_EQ(first.err, "error: Could not resolve host: api.twitter.com\n");
  EXPECT_EQ(first.out,
            "user selected: \033[36;1m@jack\n\033[0m-----------------------\n"
            "User @jack does not have tweets\n");

  Analysis second = analyze([](std::size_t i, const std::string&) {
    return i == 0 ? ok(pageWithIds(idsDownTo(kBase, 200)))
                  : answer(401, R"({"errors":[{"code":89,"message":"Invalid token"}]})");
  });
  EXPECT_EQ(second.err, "error: twitter: 89 Invalid token\n");
  EXPECT_NE(second.out.find("Total of 200 tweets analyzed\n"), std::string::npos);

  // A service message is shown with its control characters neutralised.
  Analysis hostile = analyze([](std::size_t, const std::string&) {
    return answer(400, R"({"errors":[{"code":1,"message":"\u001b[2Jgone"}]})");
  });
  EXPECT_EQ(hostile.err, "error: twitter: 1 \\x1b[2Jgone\n");
}

TEST(AnalyzeAccountTest, ProgressLineOnlyWhenAsked) {
  auto script = [](std::size_t i, const std::string&) {
    return ok(i == 0 ? pageWithIds({3, 2}) : "[]");
  };
  EXPECT_EQ(analyze(script).err, "");
  EXPECT_EQ(analyze(script, true).err,
            "\rfetching @jack: page 1 of 3\u2026\rfetching @jack: page 2 of 3\u2026\r\033[K");
}

// While a rate-limited page waits, the progress line counts the seconds
// down, one sleep a second, on the clock.
TEST(AnalyzeAccountTest, RateLimitWaitCountsDown) {
  constexpr std::int64_t kNow = 1'700'000'000;
  Analysis run = analyze(
      [](std::size_t i, const std::string&) {
        return i == 0 ? rateLimited(kNow + 2) : ok(i == 1 ? pageWithIds({3, 2}) : "[]");
      },
      true, {.wait_on_rate_limit = true}, FakeClock(kNow * 1000));
  EXPECT_EQ(run.err,
            "\rfetching @jack: page 1 of 3\u2026\r\033[K"
            "rate limit reached for @jack: waiting until 22:13:23 UTC\n"
            "\rwaiting 3 s\u2026\rwaiting 2 s\u2026\rwaiting 1 s\u2026"
            "\rfetching @jack: page 1 of 3\u2026\rfetching @jack: page 2 of 3\u2026\r\033[K");
  EXPECT_EQ(run.sleeps,
            (std::vector<std::int64_t>{(kNow + 1) * 1000, (kNow + 2) * 1000, (kNow + 3) * 1000}));
  EXPECT_EQ(run.sent.size(), 3u);
  EXPECT_NE(run.out.find("Total of 2 tweets analyzed\n"), std::string::npos);
}

}  // namespace
}  // namespace flockscope
