// The signed client: exact requests, the cursor of each page and its
// failures.
#include "api/twitterClient.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakeTransport.h"

namespace flockscope {
namespace {

Result<std::string> fixedNonce() { return std::string("n0nce+/="); }

PageRequest pageOf(std::string account, std::int64_t max_id = 0) {
  return PageRequest{.account = std::move(account), .cursor = {.max_id = max_id, .token = {}}};
}

// One page through the client: started, then taken.
Result<TimelinePage> fetchPage(TwitterClient& client, const PageRequest& request) {
  if (std::optional<Failure> refused = client.startPage(7, request))
    return std::unexpected(*refused);
  std::optional<TaggedPage> page = client.nextPage(std::nullopt);
  EXPECT_TRUE(page);
  EXPECT_EQ(page->tag, 7u);
  return std::move(page->page);
}

// With fixed credentials, nonce and time the request is fixed to the byte;
// the signature was computed apart from this program (Python's hmac). A
// blank in the screen name is "+" on the wire and %2520 in the base string;
// the nonce's "+", "/" and "=" are written %2B, %2F and %3D in the header.
TEST(TwitterClientTest, ExactRequestForFixedNonceAndTime) {
  std::vector<SentRequest> sent;
  FakeClock clock(1'700'000'000'999);
  TwitterClient client({"ck", "cs", "tk", "ts"},
                       std::make_unique<FakeTransport>(
                           [](std::size_t, const std::string&) { return ok("[]"); }, &sent),
                       clock, fixedNonce);
  Result<TimelinePage> page = fetchPage(client, pageOf("a b", 42));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url,
            "https://api.twitter.com/1.1/statuses/user_timeline.json"
            "?count=200&max_id=42&screen_name=a+b");
  EXPECT_EQ(sent[0].authorization,
            "OAuth oauth_consumer_key=\"ck\", oauth_nonce=\"n0nce%2B%2F%3D\", "
            "oauth_signature=\"C5XprL9KmQUBTbHqFW2RmlD8wzI%3D\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1700000000\", "
            "oauth_token=\"tk\", oauth_version=\"1.0\"");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->tweets.empty());
  EXPECT_FALSE(page->next) << "an empty page ends the timeline";
}

// Every request gets its own nonce and the time of its signing.
TEST(TwitterClientTest, FreshNonceAndTimeForEveryRequest) {
  std::vector<SentRequest> sent;
  int nonces = 0;
  FakeClock clock(100'000);
  TwitterClient client(
      {},
      std::make_unique<FakeTransport>([](std::size_t, const std::string&) { return ok("[]"); },
                                      &sent),
      clock,
      [&] { return Result<std::string>(std::string(1, 'n').append(std::to_string(++nonces))); });
  fetchPage(client, pageOf("x"));
  clock.sleepUntil(101'000);
  fetchPage(client, pageOf("x"));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].authorization.find("oauth_nonce=\"n1\""), std::string::npos);
  EXPECT_NE(sent[0].authorization.find("oauth_timestamp=\"100\""), std::string::npos);
  EXPECT_NE(sent[1].authorization.find("oauth_nonce=\"n2\""), std::string::npos);
  EXPECT_NE(sent[1].authorization.find("oauth_timestamp=\"101\""), std::string::npos);
}

// A page's cursor is the id of its last status, whatever it is.
TEST(TwitterClientTest, PageCursorIsTheLastId) {
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClient client({},
                       std::make_unique<FakeTransport>(
                           [](std::size_t i, const std::string&) {
                             return ok(i == 0 ? pageWithIds({9, 8}) : pageWithIds({5, 0}));
                           },
                           &sent),
                       clock, fixedNonce);
  Result<TimelinePage> first = fetchPage(client, pageOf("x"));
  ASSERT_TRUE(first && first->next);
  EXPECT_EQ(first->next->max_id, 8);
  Result<TimelinePage> second = fetchPage(client, pageOf("x", first->next->max_id));
  ASSERT_TRUE(second && second->next);
  EXPECT_EQ(second->next->max_id, 0);
  EXPECT_NE(sent[1].url.find("max_id=8"), std::string::npos);
}

TEST(TwitterClientTest, FailuresBeforeAndAfterSending) {
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClient client(
      {},
      std::make_unique<FakeTransport>(
          [](std::size_t, const std::string&) { return noAnswer("Couldn't connect to server"); },
          &sent),
      clock, fixedNonce);
  Result<TimelinePage> page = fetchPage(client, pageOf("x"));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, Failure::Kind::kTransport);
  EXPECT_EQ(page.error().message, "Couldn't connect to server");

  // Without a nonce nothing is sent.
  TwitterClient no_random({},
                          std::make_unique<FakeTransport>(
                              [](std::size_t, const std::string&) { return ok("[]"); }, &sent),
                          clock, [] {
                            return Result<std::string>(std::unexpected(
                                Failure{Failure::Kind::kSystem, "no random bytes"}));
                          });
  std::optional<Failure> unsent = no_random.startPage(1, pageOf("x"));
  ASSERT_TRUE(unsent);
  EXPECT_EQ(unsent->message, "no random bytes");
  EXPECT_FALSE(no_random.nextPage(std::nullopt));
  EXPECT_EQ(sent.size(), 1u);
}

// An answer under a tag that was never started is a failure of its own,
// not a page of another request.
TEST(TwitterClientTest, AnswerToAnUnknownTagIsAFailure) {
  class StrayTransport : public Transport {
   public:
    void start(std::uint64_t, std::string, std::string) override {}
    std::optional<Exchange> next(std::optional<std::chrono::milliseconds>) override {
      return Exchange{99, ok("[]")};
    }
  };
  FakeClock clock;
  TwitterClient client({}, std::make_unique<StrayTransport>(), clock, fixedNonce);
  ASSERT_FALSE(client.startPage(1, pageOf("x")));
  std::optional<TaggedPage> page = client.nextPage(std::nullopt);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->tag, 99u);
  ASSERT_FALSE(page->page);
  EXPECT_EQ(page->page.error().message, "answer to a request that was never sent");
}

// A 429 answer is a rate limit, naming the time it resets when it says so.
TEST(TwitterClientTest, RateLimitResetInTheFailure) {
  constexpr char kLimited[] = R"({"errors":[{"code":88,"message":"Rate limit exceeded"}]})";
  struct Case {
    long status;
    std::string body, reset;
    std::string message;
    std::int64_t reset_at;
  } cases[] = {
      {429, kLimited, "1700000000",
       "twitter: 88 Rate limit exceeded (limit resets at 22:13:20 UTC)", 1700000000},
      {429, "", "86399", "HTTP status 429 (limit resets at 23:59:59 UTC)", 86399},
      {429, kLimited, "", "twitter: 88 Rate limit exceeded", 0},
      {429, kLimited, "soon", "twitter: 88 Rate limit exceeded", 0},
      {429, kLimited, "-5", "twitter: 88 Rate limit exceeded", 0},
      {429, kLimited, "17e8", "twitter: 88 Rate limit exceeded", 0},
      {429, kLimited, "99999999999999999999", "twitter: 88 Rate limit exceeded", 0},
      {503, kLimited, "1700000000", "twitter: 88 Rate limit exceeded", 0},
  };
  for (const Case& c : cases) {
    std::vector<SentRequest> sent;
    FakeClock clock;
    TwitterClient client(
        {},
        std::make_unique<FakeTransport>(
            [&](std::size_t, const std::string&) -> Result<HttpReply> {
              return HttpReply{c.status, c.body, {{"x-rate-limit-reset", c.reset}}};
            },
            &sent),
        clock, fixedNonce);
    Result<TimelinePage> page = fetchPage(client, pageOf("x"));
    ASSERT_FALSE(page) << c.reset;
    EXPECT_EQ(page.error().message, c.message) << c.reset;
    EXPECT_EQ(page.error().rate_limit_reset, c.reset_at) << c.reset;
    EXPECT_EQ(page.error().kind == Failure::Kind::kRateLimited, c.status == 429) << c.reset;
  }
}

// The service error of code 453 (the access level may not read this
// timeline) says what to do instead; other refusals are left as they are.
TEST(TwitterClientTest, AccessLevelRefusalGetsAHint) {
  struct Case {
    long status;
    std::string body, message;
  } cases[] = {
      {403,
       R"({"errors":[{"code":453,"message":"You currently have access to a subset of X API V2 endpoints"}]})",
       "twitter: 453 You currently have access to a subset of X API V2 endpoints (this access "
       "level cannot read v1.1 timelines: try --api=v2, or --archive with your own account's "
       "archive)"},
      {403, R"({"errors":[{"code":261,"message":"Application cannot perform write actions."}]})",
       "twitter: 261 Application cannot perform write actions."},
      {403, "", "HTTP status 403"},
  };
  for (const Case& c : cases) {
    std::vector<SentRequest> sent;
    FakeClock clock;
    TwitterClient client(
        {},
        std::make_unique<FakeTransport>(
            [&](std::size_t, const std::string&) { return answer(c.status, c.body); }, &sent),
        clock, fixedNonce);
    Result<TimelinePage> page = fetchPage(client, pageOf("x"));
    ASSERT_FALSE(page) << c.body;
    EXPECT_EQ(page.error().message, c.message);
  }
}

}  // namespace
}  // namespace flockscope
