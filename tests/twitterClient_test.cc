// The signed client: exact requests and its failures.
#include "api/twitterClient.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakeTransport.h"

namespace flockscope {
namespace {

// With fixed credentials, nonce and time the request is fixed to the byte;
// the signature was computed apart from this program (Python's hmac). A
// blank in the screen name is "+" on the wire and %2520 in the base string;
// the nonce's "+", "/" and "=" are written %2B, %2F and %3D in the header.
TEST(TwitterClientTest, ExactRequestForFixedNonceAndTime) {
  std::vector<SentRequest> sent;
  TwitterClient client(
      {"ck", "cs", "tk", "ts"},
      std::make_unique<FakeTransport>([](std::size_t, const std::string&) { return ok("[]"); },
                                      &sent),
      [] { return Result<std::string>("n0nce+/="); }, [] { return std::int64_t{1700000000}; });
  Result<std::vector<Tweet>> page = client.fetchTimelinePage({"a b", 200, 42});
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
  EXPECT_TRUE(page->empty());
}

// Every request gets its own nonce and the time of its signing.
TEST(TwitterClientTest, FreshNonceAndTimeForEveryRequest) {
  std::vector<SentRequest> sent;
  int nonces = 0;
  std::int64_t now = 100;
  TwitterClient client(
      {},
      std::make_unique<FakeTransport>([](std::size_t, const std::string&) { return ok("[]"); },
                                      &sent),
      [&] { return Result<std::string>(std::string(1, 'n').append(std::to_string(++nonces))); },
      [&] { return now++; });
  client.fetchTimelinePage({"x", 200, 0});
  client.fetchTimelinePage({"x", 200, 0});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].authorization.find("oauth_nonce=\"n1\""), std::string::npos);
  EXPECT_NE(sent[0].authorization.find("oauth_timestamp=\"100\""), std::string::npos);
  EXPECT_NE(sent[1].authorization.find("oauth_nonce=\"n2\""), std::string::npos);
  EXPECT_NE(sent[1].authorization.find("oauth_timestamp=\"101\""), std::string::npos);
}

TEST(TwitterClientTest, FailuresBeforeAndAfterSending) {
  std::vector<SentRequest> sent;
  TwitterClient client({}, std::make_unique<FakeTransport>(
                               [](std::size_t, const std::string&) {
                                 return noAnswer("Couldn't connect to server");
                               },
                               &sent));
  Result<std::vector<Tweet>> page = client.fetchTimelinePage({"x", 200, 0});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.failure().kind, Failure::Kind::kTransport);
  EXPECT_EQ(page.failure().message, "Couldn't connect to server");

  // Without a nonce nothing is sent.
  TwitterClient no_random(
      {},
      std::make_unique<FakeTransport>([](std::size_t, const std::string&) { return ok("[]"); },
                                      &sent),
      [] {
        return Result<std::string>(Failure{Failure::Kind::kSystem, "no random bytes"});
      });
  Result<std::vector<Tweet>> unsent = no_random.fetchTimelinePage({"x", 200, 0});
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.failure().message, "no random bytes");
  EXPECT_EQ(sent.size(), 1u);
}

// A 429 answer names the time its limit resets, when it says so.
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
    TwitterClient client(
        {}, std::make_unique<FakeTransport>(
                [&](std::size_t, const std::string&) -> Result<HttpReply> {
                  return HttpReply{c.status, c.body, {{"x-rate-limit-reset", c.reset}}};
                },
                &sent));
    Result<std::vector<Tweet>> page = client.fetchTimelinePage({"x", 200, 0});
    ASSERT_FALSE(page) << c.reset;
    EXPECT_EQ(page.failure().message, c.message) << c.reset;
    EXPECT_EQ(page.failure().rate_limit_reset, c.reset_at) << c.reset;
  }
}

}  // namespace
}  // namespace flockscope
