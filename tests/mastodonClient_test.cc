// The Mastodon client: the exact requests of the lookups and the timeline
// pages, the Link headers it follows and the ones it does not, the failures
// of each answer, and paging to the depth through the fetch driver.
#include "api/mastodonClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fakeTransport.h"
#include "recordingObserver.h"

namespace flockscope {
namespace {

// Runs MastodonClient on a fake transport whose script picks each answer by request number or
// address and records what was sent. An account's lookup has to come first, because the id it
// returns builds the statuses address; 109 here must match the id in lookupAnswer or the Link
// addresses would be refused. fetchPage asks for one page directly, while fetch takes one account
// through getTweets with a fake clock, so paging and waiting are tested without a network or real
// delays. nextPageLink is also tested by itself.
constexpr char kStatuses[] = "https://mastodon.social/api/v1/accounts/109/statuses";

// A page of statuses with the given ids.
std::string statusesWithIds(const std::vector<std::int64_t>& ids) {
  // No ids give "[]", the empty page that ends a timeline.
  std::string body = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) body += ',';
    body += R"({"id":")" + std::to_string(ids[i]) +
            R"(","created_at":"2024-05-01T12:34:56.789Z","content":"<p>hi</p>",)"
            R"("account":{"id":"109","acct":"alice"},"reblog":null})";
  }
  return body + "]";
}

// The answer of statuses `ids` whose Link header names `next` as the next page.
Result<HttpReply> linkedPage(const std::vector<std::int64_t>& ids, const std::string& next) {
  HttpReply reply{200, statusesWithIds(ids), {}};
  // With an empty `next` the reply has no Link header, and the client has to page by max_id
  // instead.
  if (!next.empty()) {
    reply.headers.emplace_back(
        "link", "<" + next + ">; rel=\"next\", <" + kStatuses + "?min_id=999>; rel=\"prev\"");
  }
  return reply;
}

// The id is placed in the JSON as a string, so a test can also pass one that is not a number, such
// as "1/2".
Result<HttpReply> lookupAnswer(const std::string& id) {
  return ok(R"({"id":")" + id + R"(","username":"alice","acct":"alice","locked":false})");
}

// The transport records into `sent`, which the test owns, so the vector must outlive the client
// that takes the transport.
std::unique_ptr<FakeTransport> scripted(FakeTransport::Script script,
                                        std::vector<SentRequest>* sent) {
  return std::make_unique<FakeTransport>(std::move(script), sent);
}

Result<TimelinePage> fetchPage(MastodonClient& client, const PageRequest& request) {
  // A refusal by startPage is handed back as the page's failure, so callers have one Result to
  // check.
  if (std::optional<Failure> refused = client.startPage(3, request)) {
    return std::unexpected(*refused);
  }
  std::optional<TaggedPage> page = client.nextPage(std::nullopt);
  // ASSERT_TRUE cannot be used here, as it returns without a value and this function must return a
  // Result.
  EXPECT_TRUE(page);
  // The tag given to startPage comes back with its page, which ties an answer to its request.
  EXPECT_EQ(page->tag, 3u);
  return std::move(page->page);
}

// The defaults ask for the newest page: an empty cursor adds no max_id, and a since_id of 0 is
// left out of the address.
PageRequest pageOf(std::string account, PageCursor cursor = {}, std::int64_t since_id = 0) {
  return PageRequest{
      .account = std::move(account), .cursor = std::move(cursor), .since_id = since_id};
}

// The lookups of a run go out together, once a name; a page follows the
// server's Link, or pages below the cursor's id; nothing is ever signed.
TEST(MastodonClientTest, ExactRequests) {
  std::vector<SentRequest> sent;
  const std::string next = std::string(kStatuses) + "?max_id=49";
  MastodonClient client(scripted(
      [&](std::size_t i, const std::string& url) -> Result<HttpReply> {
        // Five names lead to two lookups: the names are compared without regard to case, and
        // "jack" has no server to ask. Alice is asked about first and gets 109, Bob gets 7.
        if (url.find("/lookup?") != std::string::npos) return lookupAnswer(i == 0 ? "109" : "7");
        return linkedPage({50, 49}, next);
      },
      &sent));
  client.prepare({"alice@mastodon.social", "@Bob@Example.ORG", "jack", "ALICE@mastodon.social",
                  "bob@example.org"});
  // A server's ids are its own: none is given as a user id.
  EXPECT_EQ(client.userId("Alice@mastodon.social"), 0);

  Result<TimelinePage> first = fetchPage(client, pageOf("alice@mastodon.social"));
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->tweets.size(), 2u);
  ASSERT_TRUE(first->next);
  // The lowest id on the page is 49, and the cursor holds the highest id still wanted, 49 - 1 =
  // 48. The server's max_id is exclusive, so a request made from this cursor adds the one back and
  // sends max_id=49.
  EXPECT_EQ(first->next->max_id, 48);
  EXPECT_EQ(first->next->token, next);
  ASSERT_TRUE(fetchPage(client, pageOf("alice@mastodon.social", *first->next)));
  // A since_id is added to the server's own address with '&', leaving the rest of the token as it
  // was.
  ASSERT_TRUE(fetchPage(client, pageOf("alice@mastodon.social", *first->next, 7)));
  // Without a token the address is built from the cursor's id.
  ASSERT_TRUE(fetchPage(client, pageOf("alice@mastodon.social", {.max_id = 48, .token = {}}, 7)));
  // A token that is no address of this account's statuses is not asked for.
  ASSERT_TRUE(fetchPage(
      client, pageOf("alice@mastodon.social", {.max_id = 48, .token = "https://evil.example/x"})));

  std::vector<std::string> urls;
  for (const SentRequest& request : sent) {
    urls.push_back(request.url);
    EXPECT_EQ(request.authorization, "") << request.url;
  }
  // Two lookups and five pages. Bob's user name keeps the spelling of its first mention, while the
  // host is put in lower case.
  EXPECT_EQ(urls, (std::vector<std::string>{
                      "https://mastodon.social/api/v1/accounts/lookup?acct=alice",
                      "https://example.org/api/v1/accounts/lookup?acct=Bob",
                      std::string(kStatuses) + "?limit=40",
                      next,
                      next + "&since_id=7",
                      std::string(kStatuses) + "?limit=40&max_id=49&since_id=7",
                      std::string(kStatuses) + "?limit=40&max_id=49",
                  }));
}

// A batch of many accounts is looked up kLookupsAtOnce at a time, each
// once, every one before any timeline.
TEST(MastodonClientTest, LookupsGoAFewAtATime) {
  std::vector<SentRequest> sent;
  auto transport = std::make_unique<FakeTransport>(
      [](std::size_t i, const std::string& url) {
        // Lookup i answers with id i + 1, so an account's id tells which request it came from.
        return url.ends_with("/statuses?limit=40") ? ok("[]") : lookupAnswer(std::to_string(i + 1));
      },
      &sent);
  // The client takes ownership of the transport, so this pointer is valid only while the client
  // lives.
  FakeTransport* fake = transport.get();
  MastodonClient client(std::move(transport));
  std::vector<std::string> names;
  // The remainder makes the last two names repeat user0 and user1: 20 names, 18 accounts.
  for (int i = 0; i < 20; ++i) names.push_back("user" + std::to_string(i % 18) + "@example.org");
  client.prepare(names);
  EXPECT_EQ(sent.size(), 18u) << "each account once";
  // The limit has to be reached as well as kept, so this also fails if lookups go out one by one.
  EXPECT_EQ(fake->mostAtOnce(), kLookupsAtOnce);
  std::set<std::string> asked;
  for (const SentRequest& request : sent) asked.insert(request.url);
  // The set drops repeated addresses; 18 left of 18 sent means none was asked for twice.
  EXPECT_EQ(asked.size(), 18u);
  EXPECT_TRUE(fetchPage(client, pageOf("user17@example.org")));
  EXPECT_EQ(sent.size(), 19u) << "no lookup again";
  // user17 was the eighteenth lookup, so its id is 18.
  EXPECT_EQ(sent.back().url, "https://example.org/api/v1/accounts/18/statuses?limit=40");
}

// An account not looked up with the run is looked up at its first page,
// its name's user percent-encoded; a name that is no account is refused
// before anything is sent.
TEST(MastodonClientTest, LookupAtTheFirstPage) {
  std::vector<SentRequest> sent;
  MastodonClient client(scripted(
      [](std::size_t i, const std::string&) -> Result<HttpReply> {
        // A slash in an id must be sent as %2F, or it would split the path into another segment.
        return i == 0 ? lookupAnswer("1/2") : ok("[]");
      },
      &sent));
  Result<TimelinePage> page = fetchPage(client, pageOf("a.b-c@xn--bcher-kva.example"));
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_TRUE(page->tweets.empty());
  EXPECT_FALSE(page->next);
  EXPECT_TRUE(page->says_nothing_follows) << "an empty page ends the timeline";
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "https://xn--bcher-kva.example/api/v1/accounts/lookup?acct=a.b-c");
  EXPECT_EQ(sent[1].url, "https://xn--bcher-kva.example/api/v1/accounts/1%2F2/statuses?limit=40");

  // The host is a numeric address and not a server name, so startPage refuses at once and the
  // count of requests stays at 2.
  std::optional<Failure> refused = client.startPage(4, pageOf("alice@127.0.0.1"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Failure::Kind::kInvalid);
  EXPECT_EQ(sent.size(), 2u);
}

// A failed lookup is the page's failure; one that may pass is asked again
// at the next page, one that will not is not.
TEST(MastodonClientTest, FailedLookups) {
  std::vector<SentRequest> sent;
  MastodonClient client(scripted(
      [](std::size_t, const std::string& url) -> Result<HttpReply> {
        if (url.find("acct=gone") != std::string::npos) {
          return answer(404, R"({"error":"Record not found"})");
        }
        if (url.find("closed.example") != std::string::npos) {
          return answer(401, R"({"error":"This API requires an authenticated user"})");
        }
        return HttpReply{429, "", {{"x-ratelimit-reset", "2024-05-01T12:35:00.000Z"}}};
      },
      &sent));
  // The three failures are found here but kept, to be reported when each account's page is asked
  // for.
  client.prepare({"gone@mastodon.social", "alice@closed.example", "busy@mastodon.social"});
  ASSERT_EQ(sent.size(), 3u);
  struct Case {
    const char* name;
    Failure::Kind kind;
    std::string message;
    // The count is cumulative and starts at the 3 lookups of prepare. The first request for "busy"
    // reports the kept failure without sending; the second sends the lookup again, making 4.
    // "gone" is never asked about again, so the last row stays at 4.
    std::size_t sent_after;  // requests sent once its page is asked for
  } cases[] = {
      {"gone@mastodon.social", Failure::Kind::kService,
       "mastodon: no such account: gone@mastodon.social", 3},
      {"alice@closed.example", Failure::Kind::kService,
       "closed.example does not allow reading its API without logging in", 3},
      {"busy@mastodon.social", Failure::Kind::kRateLimited,
       "mastodon: HTTP status 429 (limit resets at 12:35:00 UTC)", 3},
      // Asked for again: the rate limit may have passed.
      {"busy@mastodon.social", Failure::Kind::kRateLimited,
       "mastodon: HTTP status 429 (limit resets at 12:35:00 UTC)", 4},
      {"gone@mastodon.social", Failure::Kind::kService,
       "mastodon: no such account: gone@mastodon.social", 4},
  };
  for (const Case& c : cases) {
    Result<TimelinePage> page = fetchPage(client, pageOf(c.name));
    ASSERT_FALSE(page) << c.name;
    EXPECT_EQ(page.error().kind, c.kind) << c.name;
    EXPECT_EQ(page.error().message, c.message) << c.name;
    EXPECT_EQ(sent.size(), c.sent_after) << c.name;
  }
}

struct LinkCase {
  const char* name;
  std::string header;
  std::string next;  // empty: none to follow
};

const std::vector<LinkCase>& linkCases() {
  // Adding "0" to this address gives max_id=490 for the "prev" entry, so picking the wrong
  // relation shows.
  const std::string good = std::string(kStatuses) + "?max_id=49";
  // The comma inside a quoted title must not split an entry. The host is compared without regard
  // to case, yet the address comes back as the server wrote it. A port, a user part, a fragment or
  // a longer path is enough to refuse an address on the right host.
  static const std::vector<LinkCase> cases = {
      {"NextThenPrev", "<" + good + ">; rel=\"next\", <" + good + "0>; rel=\"prev\"", good},
      {"PrevThenNext", "<" + good + "0>; rel=\"prev\", <" + good + ">; rel=\"next\"", good},
      {"Unquoted", "<" + good + ">;rel=next", good},
      {"SeveralRelations", "<" + good + ">; title=\"a, b\"; rel=\"last next\"", good},
      {"HostInCapitals",
       "<https://Mastodon.Social/api/v1/accounts/109/statuses?max_id=1>; rel=next",
       "https://Mastodon.Social/api/v1/accounts/109/statuses?max_id=1"},
      {"NoQuery", "<" + std::string(kStatuses) + ">; rel=next", kStatuses},
      {"OnlyPrev", "<" + good + ">; rel=\"prev\"", ""},
      {"Empty", "", ""},
      {"NotHttps", "<http://mastodon.social/api/v1/accounts/109/statuses?max_id=1>; rel=next", ""},
      {"OtherHost", "<https://evil.example/api/v1/accounts/109/statuses?max_id=1>; rel=next", ""},
      {"SubdomainOfHost",
       "<https://a.mastodon.social/api/v1/accounts/109/statuses?max_id=1>; rel=next", ""},
      {"Port", "<https://mastodon.social:8443/api/v1/accounts/109/statuses?max_id=1>; rel=next",
       ""},
      {"UserPart", "<https://evil@mastodon.social/api/v1/accounts/109/statuses?max_id=1>; rel=next",
       ""},
      {"HostThenUserPart",
       "<https://mastodon.social@evil.example/api/v1/accounts/109/statuses>; rel=next", ""},
      {"OtherPath", "<https://mastodon.social/api/v1/accounts/110/statuses?max_id=1>; rel=next",
       ""},
      {"LongerPath", "<https://mastodon.social/api/v1/accounts/109/statuses/x?max_id=1>; rel=next",
       ""},
      {"Fragment", "<" + good + "#x>; rel=next", ""},
      {"Blank", "<" + good + " x>; rel=next", ""},
      {"ControlCharacter", "<" + good + "\x01>; rel=next", ""},
      {"NonAscii", "<" + good + "\xC3\xA9>; rel=next", ""},
      {"Unclosed", "<" + good + "; rel=next", ""},
  };
  return cases;
}

class LinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkTest, FollowsOnlyItsOwnStatuses) {
  const LinkCase& c = GetParam();
  std::optional<std::string> next =
      nextPageLink(c.header, "mastodon.social", "/api/v1/accounts/109/statuses");
  // No link and an empty one compare alike, which lets the rows use "" for a refusal.
  EXPECT_EQ(next.value_or(""), c.next);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTest, testing::ValuesIn(linkCases()),
                         [](const testing::TestParamInfo<LinkCase>& tested) {
                           return std::string(tested.param.name);
                         });

struct Fetched {
  FetchedTimeline timeline;
  std::vector<std::string> urls;  // after the lookup
  // Moments slept until, in milliseconds since the epoch, not lengths of time.
  std::vector<std::int64_t> sleeps;
};

// One account through the driver; answer 0 is its lookup (id 109).
Fetched fetch(std::function<Result<HttpReply>(std::size_t page)> pages, FetchOptions options) {
  std::vector<SentRequest> sent;
  FakeClock clock;
  // The client and the driver share one clock. Request 0 is the lookup, so request i is answered
  // by page i - 1 of the script.
  MastodonClient client(
      scripted([&](std::size_t i,
                   const std::string&) { return i == 0 ? lookupAnswer("109") : pages(i - 1); },
               &sent),
      clock);
  RecordingObserver recorder;
  EXPECT_FALSE(getTweets(client, clock, {"alice@mastodon.social"}, options, recorder));
  Fetched run;
  // The run has one account, so its timeline is the first; at() throws if none was recorded.
  run.timeline = std::move(recorder.timelines.at(0));
  for (std::size_t i = 1; i < sent.size(); ++i) run.urls.push_back(sent[i].url);
  run.sleeps = clock.sleeps;
  return run;
}

// The ids of page `page` of `count` statuses, below the ones before.
std::vector<std::int64_t> pageIds(std::size_t page, std::int64_t count) {
  // Each page's ids lie 1000 below those of the page before, so pages of 40 never overlap.
  return idsDownTo(1'000'000 - static_cast<std::int64_t>(page) * 1000, count);
}

// Pages follow each other until pages × 200 posts, an empty page, or the
// request limit, by Link where the server gives one, else by max_id.
TEST(MastodonClientTest, PagingToTheDepthThroughTheDriver) {
  auto linkOf = [](std::size_t page) {
    return std::string(kStatuses) +
           "?max_id=" + std::to_string(1'000'000 - static_cast<std::int64_t>(page) * 1000);
  };
  // With 40 posts to a page, 200 posts take 5 requests and 600 take 15. Pages of 30 reach 7 × 30 =
  // 210, cut to 200. Pages of 5 meet the request limit first: 5 × 1.5 = 7.5, rounded up to 8,
  // which gives 40 posts. The empty page ends its run although it carries a Link.
  struct Case {
    const char* what;
    int pages;
    std::function<Result<HttpReply>(std::size_t)> answer;
    std::size_t requests, posts;
    // Tells which address to expect after the first page: the server's Link, or one built from the
    // lowest id seen.
    bool linked;
  } cases[] = {
      {"full pages: 200 posts for one page take five requests", 1,
       [&](std::size_t i) { return linkedPage(pageIds(i, 40), linkOf(i)); }, 5, 200, true},
      {"600 posts for the default three pages", 3,
       [&](std::size_t i) { return linkedPage(pageIds(i, 40), linkOf(i)); }, 15, 600, true},
      {"pages without Link go by max_id", 1,
       [&](std::size_t i) { return linkedPage(pageIds(i, 40), ""); }, 5, 200, false},
      {"an empty page ends it", 3,
       [&](std::size_t i) {
         return linkedPage(i == 2 ? std::vector<std::int64_t>{} : pageIds(i, 40), linkOf(i));
       },
       3, 80, true},
      {"pages of 30: seven requests, the last cut short", 1,
       [&](std::size_t i) { return linkedPage(pageIds(i, 30), linkOf(i)); }, 7, 200, true},
      {"small pages stop at half again the requests of full ones", 1,
       [&](std::size_t i) { return linkedPage(pageIds(i, 5), linkOf(i)); }, 8, 40, true},
  };
  for (const Case& c : cases) {
    Fetched run = fetch(c.answer, FetchOptions{.pages = c.pages});
    EXPECT_EQ(run.urls.size(), c.requests) << c.what;
    EXPECT_EQ(run.timeline.tweets.size(), c.posts) << c.what;
    EXPECT_FALSE(run.timeline.failure) << c.what;
    // Stops here when nothing was sent, before the first element is read.
    ASSERT_FALSE(run.urls.empty()) << c.what;
    EXPECT_EQ(run.urls[0], std::string(kStatuses) + "?limit=40") << c.what;
    for (std::size_t i = 1; i < run.urls.size(); ++i) {
      // Request i comes from page i - 1. The fixed 40 matches the one row without links; another
      // such row with a different page size would need its own count.
      std::string expected = c.linked ? linkOf(i - 1)
                                      : std::string(kStatuses) + "?limit=40&max_id=" +
                                            std::to_string(pageIds(i - 1, 40).back());
      EXPECT_EQ(run.urls[i], expected) << c.what;
    }
  }
}

// A rate-limited page is waited for, to one second past the reset its
// X-RateLimit-Reset gives, and asked again.
TEST(MastodonClientTest, RateLimitIsWaitedFor) {
  Fetched run = fetch(
      [](std::size_t i) -> Result<HttpReply> {
        if (i == 1) {
          return HttpReply{429,
                           R"({"error":"Too many requests"})",
                           {{"x-ratelimit-reset", "2023-11-14T22:15:00.000Z"}}};
        }
        // Requests 0 and 2 give 40 posts each and request 1 is refused, so the total is 80.
        // Request 3 gets the empty page that ends the run.
        return linkedPage(i < 3 ? pageIds(i, 40) : std::vector<std::int64_t>{}, "");
      },
      FetchOptions{.pages = 1, .wait_on_rate_limit = true});
  // 22:15:00 on that day is 1,700,000,100 seconds since the epoch; the clock is given the next
  // second in milliseconds.
  EXPECT_EQ(run.sleeps, (std::vector<std::int64_t>{(std::int64_t{1'700'000'100} + 1) * 1000}));
  ASSERT_EQ(run.urls.size(), 4u);
  EXPECT_EQ(run.urls[1], run.urls[2]) << "the same page is asked again";
  EXPECT_EQ(run.timeline.tweets.size(), 80u);
  EXPECT_FALSE(run.timeline.failure);
}

TEST(MastodonClientTest, Limits) {
  // Limits are computed without a request, so no transport is needed.
  MastodonClient client(nullptr);
  EXPECT_EQ(client.limitsFor(1).tweets, 200u);
  EXPECT_EQ(client.limitsFor(1).requests, 8);
  EXPECT_EQ(client.limitsFor(3).tweets, 600u);
  // 600 posts take 15 full pages, and 15 × 1.5 = 22.5 is rounded up to 23.
  EXPECT_EQ(client.limitsFor(3).requests, 23);
  EXPECT_EQ(client.limitsFor(0).requests, 0);
  EXPECT_EQ(client.reportDepth(3), 600u);
}

}  // namespace
}  // namespace flockscope
