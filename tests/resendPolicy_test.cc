// Requests the server did not process: the pauses before each resend and
// the narrowing and widening of the requests side by side, alone and in the
// fetch driver against a scripted server that serves only so many exchanges
// at once, on a fake clock.
#include "fetch/resendPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/twitterClient.h"
#include "fakeTransport.h"
#include "fetch/timelineFetch.h"
#include "recordingObserver.h"

namespace flockscope {
namespace {

std::int64_t longestPause(int resend) { return kFirstResendPauseMs << (resend - 1); }

// Each pause lies between half its doubled length and all of it, the
// pauses of one page add up to kLongestResendPausesMs at most, and
// policies seeded differently draw different pauses.
TEST(ResendPolicyTest, PausesDoubleWithinTheirJitter) {
  std::set<std::vector<std::int64_t>> drawn;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    ResendPolicy policy(16, seed);
    std::vector<std::int64_t> pauses;
    std::int64_t total = 0;
    for (int resend = 1; resend <= kMaxResends; ++resend) {
      std::int64_t pause = policy.pause(resend);
      EXPECT_GE(pause, longestPause(resend) / 2) << "resend " << resend << ", seed " << seed;
      EXPECT_LE(pause, longestPause(resend)) << "resend " << resend << ", seed " << seed;
      pauses.push_back(pause);
      total += pause;
    }
    EXPECT_LE(total, kLongestResendPausesMs);
    drawn.insert(pauses);
  }
  EXPECT_EQ(kLongestResendPausesMs, 12'600);
  EXPECT_GT(drawn.size(), 190u) << "the jitter varies";
}

// Each refusal halves the requests side by side (counting only those under
// way), one at least; kAnswersToWiden answers in a row add one, up to the
// widest; a refusal starts the count of answers again.
TEST(ResendPolicyTest, RefusalsNarrowAnswersWiden) {
  struct Step {
    char event;             // 'r': refused with `under_way`, 'a': answered
    std::size_t under_way;  // for 'r'
    std::size_t width;      // after the step
  };
  const std::vector<Step> steps = {
      {'a', 0, 16},  // at the widest already
      {'r', 16, 8}, {'r', 15, 4}, {'r', 3, 1}, {'r', 1, 1}, {'a', 0, 1},  {'a', 0, 1},
      {'a', 0, 1},  {'a', 0, 2},  {'a', 0, 2}, {'a', 0, 2}, {'r', 2, 1},   // the count starts again
      {'a', 0, 1},  {'a', 0, 1},  {'a', 0, 1}, {'a', 0, 2}, {'r', 12, 1},  // no wider than what is
                                                                           // under way
  };
  ResendPolicy policy(16, 7);
  EXPECT_EQ(policy.width(), 16u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].event == 'r') {
      policy.refused(steps[i].under_way);
    } else {
      policy.answered();
    }
    EXPECT_EQ(policy.width(), steps[i].width) << "step " << i;
  }
  for (int i = 0; i < 100 * kAnswersToWiden; ++i) policy.answered();
  EXPECT_EQ(policy.width(), 16u);
}

// A server that serves `served` exchanges at once: an exchange started while
// that many are under way is closed unanswered (not processed); the others
// get the account's one page of two statuses, then an empty one. From
// exchange `crowded_until` on, every exchange is served. Exchanges end in
// the order started, each 50 ms after it started or after the one before,
// on the fake clock. Records each start: its account, its time and how many
// were under way with it.
class CrowdedTransport : public Transport {
 public:
  static constexpr std::int64_t kExchangeMs = 50;

  struct Start {
    std::string account;
    std::int64_t at;
    std::size_t under_way;
    bool refused;
  };

  CrowdedTransport(Clock& clock, std::size_t served, std::vector<Start>* starts,
                   std::size_t crowded_until = SIZE_MAX)
      : clock_(clock), served_(served), crowded_until_(crowded_until), starts_(starts) {}

  void start(std::uint64_t tag, std::string url, std::string) override {
    std::size_t at = url.find("screen_name=") + 12;
    std::string account = url.substr(at, url.find('&', at) - at);
    bool refused = starts_->size() < crowded_until_ && under_way_.size() >= served_;
    starts_->push_back({account, clock_.nowMilliseconds(), under_way_.size() + 1, refused});
    under_way_.push_back(
        {tag, std::move(url), std::move(account), refused, clock_.nowMilliseconds()});
  }

  std::optional<Exchange> next(std::optional<std::chrono::milliseconds>) override {
    if (under_way_.empty()) return std::nullopt;
    Started exchange = std::move(under_way_.front());
    under_way_.pop_front();
    clock_.sleepUntil(exchange.at + kExchangeMs);
    if (exchange.refused) {
      return Exchange{exchange.tag, std::unexpected(Failure{Failure::Kind::kNotProcessed,
                                                            "Empty reply from server"})};
    }
    if (exchange.url.find("max_id=") != std::string::npos) return Exchange{exchange.tag, ok("[]")};
    std::int64_t id = 1'334'262'736'497'770'000 + 10 * std::stoll(exchange.account.substr(4));
    return Exchange{exchange.tag, ok(pageWithIds({id + 1, id}))};
  }

 private:
  struct Started {
    std::uint64_t tag;
    std::string url, account;
    bool refused;
    std::int64_t at;
  };
  Clock& clock_;
  std::size_t served_;
  std::size_t crowded_until_;
  std::vector<Start>* starts_;
  std::deque<Started> under_way_;
};

struct CrowdedRun {
  std::vector<FetchedTimeline> timelines;
  std::vector<CrowdedTransport::Start> starts;
  std::int64_t took_ms = 0;  // on the fake clock

  std::size_t refusals() const {
    return static_cast<std::size_t>(std::count_if(
        starts.begin(), starts.end(), [](const CrowdedTransport::Start& s) { return s.refused; }));
  }
};

CrowdedRun fetchCrowded(std::size_t accounts, std::size_t served,
                        std::size_t crowded_until = SIZE_MAX) {
  CrowdedRun run;
  FakeClock clock;
  std::int64_t start = clock.nowMilliseconds();
  TwitterClient client(
      {}, std::make_unique<CrowdedTransport>(clock, served, &run.starts, crowded_until), clock,
      [] { return Result<std::string>("nonce"); });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < accounts; ++i) names.push_back("user" + std::to_string(i));
  RecordingObserver recorder;
  EXPECT_FALSE(getTweets(client, clock, names, FetchOptions{}, recorder));
  run.timelines = std::move(recorder.timelines);
  run.took_ms = clock.nowMilliseconds() - start;
  return run;
}

// The sends of each account's page, by account: their times.
std::map<std::string, std::vector<std::int64_t>> sendTimes(const CrowdedRun& run) {
  std::map<std::string, std::vector<std::int64_t>> times;
  for (const CrowdedTransport::Start& start : run.starts) times[start.account].push_back(start.at);
  return times;
}

class ServedAtOnceTest : public testing::TestWithParam<std::size_t> {};

// Against a server that serves one or two exchanges at once, a batch of 20
// accounts narrows to what is served and reports every account in full;
// the refused pages wait before they go again.
TEST_P(ServedAtOnceTest, EveryAccountOfTheBatchIsCollected) {
  const std::size_t served = GetParam();
  CrowdedRun run = fetchCrowded(20, served);
  ASSERT_EQ(run.timelines.size(), 20u);
  for (std::size_t i = 0; i < run.timelines.size(); ++i) {
    EXPECT_FALSE(run.timelines[i].failure)
        << "user" << i << ": " << run.timelines[i].failure->message;
    EXPECT_EQ(run.timelines[i].tweets.size(), 2u) << "user" << i;
  }
  EXPECT_GT(run.refusals(), 0u);
  EXPECT_EQ(run.starts.size() - run.refusals(), 40u) << "each page answered once";
  EXPECT_GT(run.took_ms, 0) << "refused pages waited";
  // Once narrowed, only the probes beyond what is served are refused: far
  // fewer than the pages.
  auto first_refusal = std::find_if(run.starts.begin(), run.starts.end(),
                                    [](const CrowdedTransport::Start& s) { return s.refused; });
  std::size_t later_refusals = static_cast<std::size_t>(
      std::count_if(first_refusal + 16, run.starts.end(),
                    [](const CrowdedTransport::Start& s) { return s.refused; }));
  EXPECT_LT(later_refusals, 20u);
  // Past the first burst and its resends, no more run side by side than
  // are served and one probe.
  std::size_t widest = 0;
  for (std::size_t i = 32; i < run.starts.size(); ++i) {
    widest = std::max(widest, run.starts[i].under_way);
  }
  EXPECT_LE(widest, served + 1);
}

INSTANTIATE_TEST_SUITE_P(Served, ServedAtOnceTest, testing::Values(1, 2));

// Once the server serves every exchange again, the requests side by side
// grow back past what was served while it was crowded (at most one, and a
// probe of two, after the first burst of refusals has drained).
TEST(ResendDriverTest, WidensAgainOnceTheServerServes) {
  CrowdedRun run = fetchCrowded(40, 1, 30);
  for (const FetchedTimeline& timeline : run.timelines) EXPECT_FALSE(timeline.failure);
  std::size_t widest_before = 0, widest_after = 0;
  for (std::size_t i = 0; i < run.starts.size(); ++i) {
    if (i >= 20 && i < 30) widest_before = std::max(widest_before, run.starts[i].under_way);
    if (i >= 30) widest_after = std::max(widest_after, run.starts[i].under_way);
  }
  EXPECT_LE(widest_before, 2u);
  EXPECT_GE(widest_after, 4u);
}

// A server that processes nothing: every page is sent 1 + kMaxResends
// times, after growing pauses, and every account fails with the refusal,
// within the pauses of one page per window of kAccountsAtOnce accounts.
TEST(ResendDriverTest, EverythingRefusedFailsInBoundedTime) {
  CrowdedRun run = fetchCrowded(20, 0);
  ASSERT_EQ(run.timelines.size(), 20u);
  for (const FetchedTimeline& timeline : run.timelines) {
    ASSERT_TRUE(timeline.failure);
    EXPECT_EQ(timeline.failure->kind, Failure::Kind::kNotProcessed);
    EXPECT_EQ(timeline.failure->message, "Empty reply from server");
    EXPECT_TRUE(timeline.tweets.empty());
  }
  EXPECT_EQ(run.starts.size(), 20u * (kMaxResends + 1));
  EXPECT_GE(run.took_ms, kLongestResendPausesMs / 2);
  EXPECT_LE(run.took_ms, 2 * kLongestResendPausesMs);
  std::set<std::int64_t> first_resends;
  for (const auto& [account, times] : sendTimes(run)) {
    ASSERT_EQ(times.size(), static_cast<std::size_t>(kMaxResends + 1)) << account;
    for (int resend = 1; resend <= kMaxResends; ++resend) {
      EXPECT_GE(times[resend] - times[resend - 1], longestPause(resend) / 2)
          << account << ", resend " << resend;
    }
    first_resends.insert(times[1] - times[0]);
  }
  EXPECT_GT(first_resends.size(), 1u) << "pauses refused together are not all alike";
}

}  // namespace
}  // namespace flockscope
