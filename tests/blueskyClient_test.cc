// The Bluesky client over a scripted transport: its requests, its pages to
// the depth, the end of a feed, what it leaves out below since_id, and its
// failures.
#include "api/blueskyClient.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/blueskyLinks.h"
#include "api/exchange.h"
#include "fakeTransport.h"
#include "fetch/timelineFetch.h"
#include "recordingObserver.h"

namespace flockscope {
namespace {

using nlohmann::json;

// Runs BlueskyClient over a FakeTransport whose script answers by request number or by URL and
// which records what was sent, so the tests can check both the requests and what was made of the
// answers. Most tests go through fetch(), which prepares the names, runs getTweets and collects
// timelines and waits from a RecordingObserver. Others call startPage and nextPage themselves to
// look at a single page or at the lookups alone. An account's profile is asked for before its
// feed, because the feed's URL names the DID that the profile answer gives.
constexpr char kProfileUrl[] =
    "https://public.api.bsky.app/xrpc/app.bsky.actor.getProfile?actor=alice.bsky.social";
// The account appears here as the DID from the profile, with its colons percent-encoded, and not
// as the handle that was asked for.
constexpr char kFeedUrl[] =
    "https://public.api.bsky.app/xrpc/app.bsky.feed.getAuthorFeed?actor=did%3Aplc%3Aalice"
    "&limit=100&filter=posts_with_replies";
// The TID of the newest post; the posts below it count down from it.
constexpr std::int64_t kNewest = 1754160386101452824;

// The DID is made from the handle up to its first dot, so alice.bsky.social becomes did:plc:alice,
// the account kFeedUrl names.
std::string profile(const std::string& handle) {
  return json{{"did", "did:plc:" + handle.substr(0, handle.find('.'))}, {"handle", handle}}.dump();
}

// A feed answer of `count` posts from the id `first` down, with `cursor`.
std::string feed(std::int64_t first, int count, std::optional<std::string> cursor) {
  // A post's id goes only into its uri, as a TID; the creation time is the same for the whole
  // page. The ids the tests expect back can therefore come from nowhere else.
  json items = json::array();
  for (int i = 0; i < count; ++i) {
    items.push_back({{"post",
                      {{"uri", "at://did:plc:alice/app.bsky.feed.post/" + tidText(first - i)},
                       {"cid", "bafy"},
                       {"author", {{"did", "did:plc:alice"}, {"handle", "alice.bsky.social"}}},
                       {"record",
                        {{"$type", "app.bsky.feed.post"},
                         {"text", "post " + std::to_string(i)},
                         {"createdAt", "2024-04-18T12:34:56.789Z"}}},
                       {"indexedAt", "2024-04-18T12:34:57.000Z"}}}});
  }
  json answer = {{"feed", items}};
  // Without a cursor the key is left out altogether, which is how an answer marks the end of the
  // feed.
  if (cursor) answer["cursor"] = *cursor;
  return answer.dump();
}

struct Fetched {
  std::vector<SentRequest> sent;
  std::vector<FetchedTimeline> timelines;
  std::vector<std::pair<std::size_t, std::int64_t>> waits;
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const SentRequest& request : sent) out.push_back(request.url);
    return out;
  }
};

// Fetches `names` prepared, over `script`, as a batch does.
Fetched fetch(FakeTransport::Script script, std::vector<std::string> names = {"alice.bsky.social"},
              FetchOptions options = {}) {
  // Declared before the client because the transport writes into run.sent through a pointer, so
  // the vector has to outlive it.
  Fetched run;
  FakeClock clock;
  BlueskyClient client(std::make_unique<FakeTransport>(std::move(script), &run.sent), clock);
  client.prepare(names);
  RecordingObserver recorder;
  // Holds for runs with a failing account too: such a failure arrives in that account's timeline,
  // not in the return value.
  EXPECT_FALSE(getTweets(client, clock, names, options, recorder));
  run.timelines = std::move(recorder.timelines);
  run.waits = std::move(recorder.waits);
  return run;
}

TEST(BlueskyClientTest, PagesByCursorToTheDepthWithoutCredentials) {
  FetchOptions options;
  options.pages = 1;
  Fetched run = fetch(
      [](std::size_t i, const std::string&) -> Result<HttpReply> {
        if (i == 0) return ok(profile("alice.bsky.social"));
        // Request 0 is the profile, so request 1 starts at kNewest and request 2 at kNewest - 100.
        // The space in the cursor shows that it is percent-encoded when sent back, and the second
        // page's own cursor goes unused because the depth is reached.
        return ok(feed(kNewest - 100 * static_cast<std::int64_t>(i - 1), 100,
                       "cursor " + std::to_string(i)));
      },
      {"alice.bsky.social"}, options);
  // --pages=1 is 200 posts: two pages of 100.
  EXPECT_EQ(run.urls(), (std::vector<std::string>{kProfileUrl, kFeedUrl,
                                                  std::string(kFeedUrl) + "&cursor=cursor%201"}));
  for (const SentRequest& request : run.sent) EXPECT_EQ(request.authorization, "");
  ASSERT_EQ(run.timelines.size(), 1u);
  EXPECT_FALSE(run.timelines[0].failure);
  ASSERT_EQ(run.timelines[0].tweets.size(), 200u);
  EXPECT_EQ(run.timelines[0].tweets.front().id, kNewest);
  // Together with the count of 200, this shows that the pages join without a gap or a repeated
  // post.
  EXPECT_EQ(run.timelines[0].tweets.back().id, kNewest - 199);
}

TEST(BlueskyClientTest, AnAnswerWithoutCursorEndsTheFeed) {
  FetchOptions options;
  // Deep enough for 600 posts, so stopping at 130 can only come from the missing cursor.
  options.pages = 3;
  Fetched run = fetch(
      [](std::size_t i, const std::string&) -> Result<HttpReply> {
        if (i == 0) return ok(profile("alice.bsky.social"));
        if (i == 1) return ok(feed(kNewest, 100, "next"));
        return ok(feed(kNewest - 100, 30, std::nullopt));
      },
      {"alice.bsky.social"}, options);
  EXPECT_EQ(run.sent.size(), 3u);
  ASSERT_EQ(run.timelines.size(), 1u);
  EXPECT_EQ(run.timelines[0].tweets.size(), 130u);
}

TEST(BlueskyClientTest, AnUnknownHandleFailsAloneAsNoSuchAccount) {
  Fetched run = fetch(
      [](std::size_t, const std::string& url) -> Result<HttpReply> {
        // Answers are chosen by URL and not by number, so the test doesn't depend on the order in
        // which the two accounts' requests go out.
        if (url.ends_with("actor=nobody.bsky.social")) {
          return answer(400, R"({"error":"InvalidRequest","message":"Profile not found"})");
        }
        if (url.find("getProfile") != std::string::npos) return ok(profile("alice.bsky.social"));
        return ok(feed(kNewest, 3, std::nullopt));
      },
      {"nobody.bsky.social", "alice.bsky.social"});
  ASSERT_EQ(run.timelines.size(), 2u);
  ASSERT_TRUE(run.timelines[0].failure);
  EXPECT_EQ(run.timelines[0].failure->message, "bluesky: no such account: nobody.bsky.social");
  EXPECT_EQ(run.timelines[1].tweets.size(), 3u);
  // The unknown account's feed is never asked for.
  EXPECT_EQ(run.sent.size(), 3u);
}

TEST(BlueskyClientTest, ARateLimitSaysWhenItResetsAndIsWaitedFor) {
  constexpr std::int64_t kReset = 1'700'000'100;
  FetchOptions options;
  options.wait_on_rate_limit = true;
  Fetched run = fetch(
      [&](std::size_t i, const std::string&) -> Result<HttpReply> {
        if (i == 0) return ok(profile("alice.bsky.social"));
        // Only the first feed request is refused; the next one gets the posts, so the timeline
        // ends with 5 posts and no failure.
        if (i == 1) {
          return HttpReply{429,
                           R"({"error":"RateLimitExceeded","message":"Rate Limit Exceeded"})",
                           {{"ratelimit-reset", std::to_string(kReset)}}};
        }
        return ok(feed(kNewest, 5, std::nullopt));
      },
      {"alice.bsky.social"}, options);
  // The wait runs to one second past the reset time in the header.
  EXPECT_EQ(run.waits, (std::vector<std::pair<std::size_t, std::int64_t>>{{0, kReset + 1}}));
  ASSERT_EQ(run.timelines.size(), 1u);
  EXPECT_FALSE(run.timelines[0].failure);
  EXPECT_EQ(run.timelines[0].tweets.size(), 5u);

  // The failure's text and reset time are checked directly here, since a run that waits
  // successfully leaves no failure to look at.
  HttpReply reply{429, "{}", {{"ratelimit-reset", std::to_string(kReset)}}};
  Failure failure = blueskyRateLimitFailure(Failure{Failure::Kind::kRateLimited, "Rate"}, reply);
  EXPECT_EQ(failure.rate_limit_reset, kReset);
  EXPECT_EQ(failure.message, "Rate (limit resets at " + utcTimeOfDay(kReset) + " UTC)");
}

TEST(BlueskyClientTest, PostsHeldAlreadyEndTheFeedAndAreLeftOut) {
  std::vector<SentRequest> sent;
  FakeClock clock;
  BlueskyClient client(std::make_unique<FakeTransport>(
                           [](std::size_t i, const std::string&) -> Result<HttpReply> {
                             if (i == 0) return ok(profile("alice.bsky.social"));
                             // The answer does carry a cursor, so the missing next page below has
                             // to come from since_id and not from the feed's end.
                             return ok(feed(kNewest, 100, "more"));
                           },
                           &sent),
                       clock);
  // Held: everything up to kNewest - 10; the page of the newest 100 holds
  // ten newer posts, and the ones above kNewest - 2 are outside the range.
  PageRequest request{.account = "alice.bsky.social",
                      .cursor = {.max_id = kNewest - 2, .token = {}},
                      .since_id = kNewest - 10};
  // prepare was not called, so this one page takes two requests, the profile and then the feed.
  // The tag 4 is arbitrary and must come back with the page.
  EXPECT_FALSE(client.startPage(4, request));
  std::optional<TaggedPage> page = client.nextPage(std::nullopt);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->tag, 4u);
  ASSERT_TRUE(page->page);
  ASSERT_EQ(page->page->tweets.size(), 8u);
  EXPECT_EQ(page->page->tweets.front().id, kNewest - 2);
  EXPECT_EQ(page->page->tweets.back().id, kNewest - 9);
  EXPECT_FALSE(page->page->next) << "nothing below a post held is asked for";
  EXPECT_TRUE(page->page->says_nothing_follows);
  EXPECT_EQ(sent.size(), 2u);
}

TEST(BlueskyClientTest, ProfilesAreLookedUpAFewAtATimeEachNameOnce) {
  std::vector<SentRequest> sent;
  // The last argument makes exchanges under way end in reverse order, so profiles may arrive in
  // another order than they were asked for.
  auto transport = std::make_unique<FakeTransport>(
      [](std::size_t, const std::string& url) -> Result<HttpReply> {
        return ok(profile(url.substr(url.rfind('=') + 1)));
      },
      &sent, true);
  // Taken before the transport moves into the client, which then owns it; the pointer is good only
  // while the client lives.
  FakeTransport* seen = transport.get();
  FakeClock clock;
  BlueskyClient client(std::move(transport), clock);
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("user" + std::to_string(i) + ".bsky.social");
  // Differs from an earlier name only in case, so 21 names make 20 lookups.
  names.push_back("USER3.bsky.social");
  client.prepare(names);
  EXPECT_EQ(sent.size(), 20u);
  // Equality shows both that the limit is never passed and that the lookups really do run side by
  // side up to it.
  EXPECT_EQ(seen->mostAtOnce(), kProfilesAtOnce);
  // Every feed is asked for at once: no lookup is left.
  EXPECT_FALSE(client.startPage(1, PageRequest{.account = "user19.bsky.social", .cursor = {}}));
  std::optional<TaggedPage> page = client.nextPage(std::nullopt);
  ASSERT_TRUE(page);
  // The script answers even this request with a profile, so only the URL is checked. Being the
  // last request sent and naming user19's own DID, it shows that the prepared lookup was used.
  EXPECT_TRUE(sent.back().url.find("getAuthorFeed?actor=did%3Aplc%3Auser19") != std::string::npos)
      << sent.back().url;
}

TEST(BlueskyClientTest, ANameThatIsNoHandleIsNeverSent) {
  // The empty part between the two dots rules the name out before even a profile is asked for, so
  // the script's answer is never used.
  Fetched run = fetch([](std::size_t, const std::string&) { return ok("{}"); }, {"bad..name"});
  EXPECT_TRUE(run.sent.empty());
  ASSERT_EQ(run.timelines.size(), 1u);
  ASSERT_TRUE(run.timelines[0].failure);
  EXPECT_EQ(run.timelines[0].failure->message, "neither a Bluesky handle nor a DID");
}

}  // namespace
}  // namespace flockscope
