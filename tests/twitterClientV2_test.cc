// The version 2 client: the exact requests of the user lookups and the
// timeline pages, how ids are looked up, and paging by token through the
// fetch driver.
#include "api/twitterClientV2.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakeTransport.h"
#include "getUserTweets.h"
#include "recordingObserver.h"

namespace flockscope {
namespace {

// Ends with a slash, so the expected URLs append paths such as "users/by" without a leading one.
constexpr char kBase[] = "https://api.twitter.com/2/";
// Expected URLs are compared byte for byte, so the order of these fields and their %2C separators
// are part of the check. Optional parameters come after this string, each with its own "&", which
// lets fetch() below cut it off as a fixed prefix.
constexpr char kFields[] =
    "max_results=100&tweet.fields=created_at%2Csource%2Cnote_tweet%2Centities%2Cpublic_metrics%"
    "2Creferenced_tweets%2Cin_reply_to_user_id%2Clang";

// The last three characters are ones that percent-encoding changes, so the header must show
// n0nce%2B%2F%3D; a plain alphanumeric nonce would not reveal a missing encoding step.
Result<std::string> fixedNonce() { return std::string("n0nce+/="); }

// The signature is put in as it stands, so callers pass it already percent-encoded, its final "="
// as %3D. The other values fit only a client with the credentials ck, cs, tk, ts, fixedNonce and a
// clock at 1700000000500 ms: the timestamp is in whole seconds, so the 500 ms are dropped.
std::string oauthHeader(const std::string& signature) {
  return "OAuth oauth_consumer_key=\"ck\", oauth_nonce=\"n0nce%2B%2F%3D\", oauth_signature=\"" +
         signature +
         "\", oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1700000000\", "
         "oauth_token=\"tk\", oauth_version=\"1.0\"";
}

// A timeline answer of posts with the given ids, then meta.next_token when
// `token` is not empty.
std::string postsWithIds(const std::vector<std::int64_t>& ids, std::string_view token = "") {
  // Ids are written as JSON strings, and the token is pasted in without JSON escaping, so it must
  // hold no quote or backslash. No ids give an empty data array, not a missing one.
  std::string body = R"({"data":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) body += ',';
    body += R"({"id":")" + std::to_string(ids[i]) +
            R"(","text":"hello","created_at":"2020-12-21T22:10:32.000Z"})";
  }
  body += "]";
  if (!token.empty()) body += R"(,"meta":{"next_token":")" + std::string(token) + "\"}";
  return body + "}";
}

std::string userAnswer(std::string_view id, std::string_view username) {
  return R"({"data":{"id":")" + std::string(id) + R"(","name":"N","username":")" +
         std::string(username) + "\"}}";
}

// The usernames a batch lookup URL asks for.
std::vector<std::string> askedNames(const std::string& url) {
  std::vector<std::string> names;
  // The 10 below is the length of "usernames=". The list is taken to the end of the URL, so this
  // works only while usernames is the last parameter. A URL without it, such as a single-name
  // lookup, gives no names.
  std::size_t at = url.find("usernames=");
  if (at == std::string::npos) return names;
  std::string list = url.substr(at + 10);
  for (std::size_t start = 0;;) {
    std::size_t comma = list.find("%2C", start);
    // For "alice%2CBob_2" the first round finds the separator at 5, takes "alice" and moves on to
    // 8. The second finds none: npos minus 8 is still a huge count, which substr cuts to the rest
    // of the string, "Bob_2".
    names.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) return names;
    start = comma + 3;
  }
}

// The client takes ownership of the transport, while `sent` stays with the test, which reads it
// after the requests; it has to be declared before the client so that it outlives it.
std::unique_ptr<FakeTransport> scripted(FakeTransport::Script script,
                                        std::vector<SentRequest>* sent) {
  return std::make_unique<FakeTransport>(std::move(script), sent);
}

// Version 2 pages by token, so max_id stays 0; an empty token asks for the first page.
PageRequest pageOf(std::string account, std::string token = {}) {
  return PageRequest{.account = std::move(account), .cursor = {.max_id = 0, .token = token}};
}

// A refusal by startPage and a failure of the page itself come back the same way, as the error of
// the result. No other page may be outstanding on the client, since the next one taken must carry
// the tag 3 used here.
Result<TimelinePage> fetchPage(TwitterClientV2& client, const PageRequest& request) {
  if (std::optional<Failure> refused = client.startPage(3, request))
    return std::unexpected(*refused);
  std::optional<TaggedPage> page = client.nextPage(std::nullopt);
  EXPECT_TRUE(page);
  EXPECT_EQ(page->tag, 3u);
  return std::move(page->page);
}

// With fixed credentials, nonce and time every request is fixed to the
// byte; the signatures were computed apart from this program (Python's
// hmac over the RFC 5849 base string). The name is looked up alone when no
// batch lookup named it; the token is percent-encoded on the wire.
TEST(TwitterClientV2Test, ExactSignedRequests) {
  std::vector<SentRequest> sent;
  FakeClock clock(1'700'000'000'500);
  TwitterClientV2 client(
      {OAuthCredentials{"ck", "cs", "tk", "ts"}},
      scripted(
          [](std::size_t i, const std::string&) {
            // Answer 0 is the name lookup giving id 12, answer 1 a page with a next token, answer
            // 2 a page without one.
            if (i == 0) return ok(userAnswer("12", "jack_1"));
            return ok(i == 1 ? postsWithIds({9, 8}, "7140dibd+/=") : postsWithIds({7}));
          },
          &sent),
      clock, fixedNonce);
  Result<TimelinePage> first = fetchPage(client, pageOf("Jack_1"));
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->tweets.size(), 2u);
  EXPECT_EQ(createdAtText(first->tweets[0]), "Mon Dec 21 22:10:32 +0000 2020");
  ASSERT_TRUE(first->next);
  // The cursor keeps the token as the service wrote it; encoding it here as well would encode it
  // twice in the next URL.
  EXPECT_EQ(first->next->token, "7140dibd+/=");
  Result<TimelinePage> second = fetchPage(client, pageOf("Jack_1", first->next->token));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->next) << "an answer without a next token is the last page";

  // Shares `sent` with the first client, so its one request lands at index 3. The answer "{}"
  // names no user, which is enough because just the request is checked.
  TwitterClientV2 batch({OAuthCredentials{"ck", "cs", "tk", "ts"}},
                        scripted([](std::size_t, const std::string&) { return ok("{}"); }, &sent),
                        clock, fixedNonce);
  batch.lookUp({"alice", "Bob_2"});

  // Two pages, one batch and a single name lookup make four: the second page reuses id 12 from the
  // first instead of asking for Jack_1 again.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].url, std::string(kBase) + "users/by/username/Jack_1");
  EXPECT_EQ(sent[0].authorization, oauthHeader("H1zF2e8MbMZmy6YsHFXNYk0krCo%3D"));
  EXPECT_EQ(sent[1].url, std::string(kBase) + "users/12/tweets?" + kFields);
  EXPECT_EQ(sent[1].authorization, oauthHeader("doaH7PfQ5YzpYGk%2BcM87Qne9snA%3D"));
  // The token is encoded once in the URL and, by the OAuth rules, once more in the signature's
  // base string, so this signature also covers the double encoding.
  EXPECT_EQ(sent[2].url, std::string(kBase) + "users/12/tweets?" + kFields +
                             "&pagination_token=7140dibd%2B%2F%3D");
  EXPECT_EQ(sent[2].authorization, oauthHeader("ZEeWwfQDSaHD2UeqsdpsrYh2FuA%3D"));
  EXPECT_EQ(sent[3].url, std::string(kBase) + "users/by?usernames=alice%2CBob_2");
  EXPECT_EQ(sent[3].authorization, oauthHeader("Fz%2FhuSfi6OkDVdn2gDljm89zdbo%3D"));
}

// A page of a period asks for its instants, in UTC, the token's page too.
TEST(TwitterClientV2Test, APeriodsRequestsCarryItsInstants) {
  std::vector<SentRequest> sent;
  FakeClock clock(1'700'000'000'500);
  TwitterClientV2 client({OAuthCredentials{"ck", "cs", "tk", "ts"}},
                         scripted(
                             [](std::size_t i, const std::string&) {
                               return ok(i == 0 ? userAnswer("12", "jack") : postsWithIds({7}));
                             },
                             &sent),
                         clock, fixedNonce);
  PageRequest request = pageOf("jack");
  // These are 2024-03-30 23:00:00 and 2024-03-31 21:59:59 in UTC; the colons of the times become
  // %3A in the URL.
  request.start_time = 1711839600;
  request.end_time = 1711922399;
  ASSERT_TRUE(fetchPage(client, request));
  request.cursor.token = "t";
  // An unset end must drop the parameter entirely, not send it empty. The token and the start
  // remain, in that order.
  request.end_time.reset();
  ASSERT_TRUE(fetchPage(client, request));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].url, std::string(kBase) + "users/12/tweets?" + kFields +
                             "&start_time=2024-03-30T23%3A00%3A00Z"
                             "&end_time=2024-03-31T21%3A59%3A59Z");
  EXPECT_EQ(sent[2].url, std::string(kBase) + "users/12/tweets?" + kFields +
                             "&pagination_token=t&start_time=2024-03-30T23%3A00%3A00Z");
}

// A bearer token is sent as it is, unsigned; one that would break the
// header line is refused before anything is sent.
TEST(TwitterClientV2Test, BearerToken) {
  std::vector<SentRequest> sent;
  FakeClock clock;
  // The nonce source fails on purpose: the page can be started only if a bearer request never
  // depends on a nonce.
  TwitterClientV2 client(
      {BearerToken{"AAAA%2Fx%3Dy"}},
      scripted([](std::size_t, const std::string&) { return ok(userAnswer("5", "a")); }, &sent),
      clock, [] {
        return Result<std::string>(std::unexpected(Failure{Failure::Kind::kSystem, "no nonce"}));
      });
  // A false result means no refusal. The blank keeps "a b" from being a valid username, yet the
  // name is still sent, with the blank as %20 because it is part of the path, not of a
  // form-encoded query.
  ASSERT_FALSE(client.startPage(0, pageOf("a b")));
  ASSERT_TRUE(client.nextPage(std::nullopt));
  // The script gives the user answer to every request, the timeline included, so the page's
  // content means nothing here and only the lookup is checked.
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, std::string(kBase) + "users/by/username/a%20b");
  EXPECT_EQ(sent[0].authorization, "Bearer AAAA%2Fx%3Dy");

  for (const char* token : {"AAAA\r\nX-Evil: 1", "AA AA", ""}) {
    std::vector<SentRequest> none;
    TwitterClientV2 bad({BearerToken{token}},
                        scripted([](std::size_t, const std::string&) { return ok("{}"); }, &none),
                        clock);
    std::optional<Failure> refused = bad.startPage(0, pageOf("a"));
    if (std::string_view(token).empty()) {
      EXPECT_FALSE(refused) << "an empty token is the service's to refuse";
      continue;
    }
    ASSERT_TRUE(refused) << token;
    EXPECT_EQ(refused->message, "the bearer token holds a blank or control character");
    // The refusal has to hold on every way to a request: startPage, lookUp and a page asked for
    // after lookUp. The check of `none` below covers all three at once.
    bad.lookUp({"a"});
    Result<TimelinePage> page = fetchPage(bad, pageOf("a"));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, "the bearer token holds a blank or control character");
    EXPECT_TRUE(none.empty()) << token;
  }
}

// 250 names take three lookups of 100, 100 and 50; a name is asked for once
// whatever its case, and the answer's spelling of it matches any other.
// A name that cannot be a username is left out, and looked up alone.
TEST(TwitterClientV2Test, BatchLookupSplitsAtOneHundredNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 250; ++i) names.push_back("user" + std::to_string(i));
  // The same name as user7 but for its case, so it must not be asked for again; the entry after it
  // has blanks and is no possible username.
  names.push_back("USER7");
  names.push_back("not a name");
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClientV2 client({BearerToken{"t"}},
                         scripted(
                             [](std::size_t, const std::string& url) {
                               // Answers with the names in upper case, so matching must ignore
                               // case, and with the digits after "user" as the id: user7 becomes
                               // USER7 with id 7. The comma goes in only after a finished entry,
                               // when the body ends in "}" and not in "[".
                               std::string body = R"({"data":[)";
                               for (const std::string& name : askedNames(url)) {
                                 std::string upper = name;
                                 for (char& c : upper) c = static_cast<char>(std::toupper(c));
                                 if (body.back() == '}') body += ',';
                                 body += R"({"id":")" + name.substr(4) + R"(","username":")" +
                                         upper + "\"}";
                               }
                               return ok(body + "]}");
                             },
                             &sent),
                         clock);
  client.lookUp(names);
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::string> asked;
  std::vector<std::size_t> sizes;
  for (const SentRequest& request : sent) {
    std::vector<std::string> batch = askedNames(request.url);
    sizes.push_back(batch.size());
    asked.insert(asked.end(), batch.begin(), batch.end());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  // The names go out in the order given, and neither of the two extra entries is among them.
  EXPECT_EQ(asked, std::vector<std::string>(names.begin(), names.begin() + 250));

  // A third spelling, neither the one asked for nor the one answered. All three pages are started
  // before any is taken, under tags of their own.
  ASSERT_FALSE(client.startPage(0, pageOf("User7")));
  ASSERT_FALSE(client.startPage(1, pageOf("user249")));
  ASSERT_FALSE(client.startPage(2, pageOf("not a name")));
  ASSERT_TRUE(client.nextPage(std::nullopt));
  ASSERT_TRUE(client.nextPage(std::nullopt));
  // Three batches and two timelines. The lookup of the third name is not among them yet; it goes
  // out in the nextPage call below.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3].url, std::string(kBase) + "users/7/tweets?" + kFields);
  EXPECT_EQ(sent[4].url, std::string(kBase) + "users/249/tweets?" + kFields);
  // The result is ignored: a single-name URL has no "usernames=", so the script answers it with an
  // empty data array, and only the request itself matters.
  client.nextPage(std::nullopt);
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[5].url, std::string(kBase) + "users/by/username/not%20a%20name");
}

// What a lookup's failure does to the account's first page: a name the
// service refuses fails with the service's words and sends nothing more; a
// lookup that was rate-limited fails as a rate limit, and the page asked
// again looks the name up alone.
TEST(TwitterClientV2Test, FailedLookups) {
  // A partly successful answer: alice has an entry under data, while ghost appears only under
  // errors, in lower case although the test asks for "Ghost".
  constexpr char kNotFound[] =
      R"({"data":[{"id":"1","username":"alice"}],"errors":[{"value":"ghost","detail":"Could not find user with username: [ghost].","title":"Not Found Error","resource_type":"user","parameter":"usernames","resource_id":"ghost","type":"https://api.twitter.com/2/problems/resource-not-found"}]})";
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClientV2 client(
      {BearerToken{"t"}},
      scripted(
          [&](std::size_t i, const std::string&) -> Result<HttpReply> {
            if (i == 0) return ok(kNotFound);
            if (i == 1) {
              return HttpReply{
                  429,
                  R"({"title":"Too Many Requests","detail":"Too Many Requests","type":"about:blank","status":429})",
                  {{"x-rate-limit-reset", "1700000900"}}};
            }
            return ok(userAnswer("77", "late"));
          },
          &sent),
      clock);
  client.lookUp({"alice", "Ghost"});
  Result<TimelinePage> ghost = fetchPage(client, pageOf("Ghost"));
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error().kind, Failure::Kind::kService);
  EXPECT_EQ(ghost.error().message,
            "twitter: Not Found Error: Could not find user with username: [ghost].");
  // The other spelling must find the stored refusal too, so refusals, like ids, are kept without
  // regard to case.
  ghost = fetchPage(client, pageOf("ghost"));
  ASSERT_FALSE(ghost);
  EXPECT_EQ(sent.size(), 1u) << "a refused name is not asked for again";

  client.lookUp({"late"});
  Result<TimelinePage> late = fetchPage(client, pageOf("late"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, Failure::Kind::kRateLimited);
  // 1700000000 is 22:13:20 UTC, and 900 seconds later is 22:28:20.
  EXPECT_EQ(late.error().message,
            "twitter: Too Many Requests: Too Many Requests (limit resets at 22:28:20 UTC)");
  EXPECT_EQ(late.error().rate_limit_reset, 1700000900);
  // Both requests are batch lookups; the page for "late" failed from the stored outcome without
  // sending anything.
  ASSERT_EQ(sent.size(), 2u);
  // The stored rate limit has been reported once and no longer blocks the name, so this start
  // leads to a single lookup and then to the timeline of id 77. The page's result is ignored, as
  // the script answers the timeline with a user too.
  ASSERT_FALSE(client.startPage(3, pageOf("late")));
  client.nextPage(std::nullopt);
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[2].url, std::string(kBase) + "users/by/username/late");
  EXPECT_EQ(sent[3].url, std::string(kBase) + "users/77/tweets?" + kFields);
}

// What one run leaves behind for the checks, copied out because the client, clock and observer are
// local to fetch().
struct Fetched {
  FetchedTimeline timeline;
  std::vector<std::string> urls;  // after the lookup, the part after "users/1/tweets?" + kFields
  std::vector<std::int64_t> sleeps;
  std::size_t waits = 0;
};

// One account through the driver; answer 0 is its lookup (id 1).
Fetched fetch(std::function<Result<HttpReply>(std::size_t page)> pages, FetchOptions options) {
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClientV2 client({BearerToken{"t"}},
                         scripted(
                             [&](std::size_t i, const std::string&) {
                               // `pages` counts timeline requests only, from 0, so the lookup is
                               // taken off the index. A repeated request gets a new index even
                               // when it asks for the same page.
                               return i == 0 ? ok(userAnswer("1", "jack")) : pages(i - 1);
                             },
                             &sent),
                         clock);
  RecordingObserver recorder;
  // A failure of the account does not come back from getTweets but in its timeline: the usage cap
  // run below passes this line and still has timeline.failure set.
  EXPECT_FALSE(getTweets(client, clock, {"jack"}, options, recorder));
  Fetched run;
  run.timeline = std::move(recorder.timelines.at(0));
  std::string prefix = std::string(kBase) + "users/1/tweets?" + kFields;
  EXPECT_EQ(sent.at(0).url, std::string(kBase) + "users/by/username/jack");
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_TRUE(sent[i].url.starts_with(prefix)) << sent[i].url;
    // Keeps just what differs between requests: an empty string for the first page,
    // "&pagination_token=..." for later ones.
    run.urls.push_back(sent[i].url.substr(prefix.size()));
  }
  run.sleeps = clock.sleeps;
  run.waits = recorder.waits.size();
  return run;
}

// Pages follow each other by token until pages * 200 posts, an answer
// without a token, one without posts, or the request limit.
TEST(TwitterClientV2Test, PagingByTokenThroughTheDriver) {
  auto ids = [](std::size_t page, std::int64_t count) {
    // Pages lie 1000 ids apart, from 1000000 for page 0 and 999000 for page 1, far more than the
    // 100 posts a page holds, so no two overlap and every post counts as new.
    return idsDownTo(1'000'000 - static_cast<std::int64_t>(page) * 1000, count);
  };
  // Tokens t1+, t2+, ...: the "+" is percent-encoded on the wire.
  auto token = [](std::size_t page) {
    // Answer 0 carries "t1+", so timeline request 1 must send t1, request 2 must send t2, and so
    // on; the loop at the end of the test relies on this.
    std::string text(1, 't');
    text += std::to_string(page + 1);
    text += '+';
    return text;
  };
  struct Case {
    const char* what;
    int pages;
    std::function<Result<HttpReply>(std::size_t)> answer;
    // `requests` leaves out the name lookup. With pages of 90, six requests give 540 posts, short
    // of 3 * 200; the seventh makes 630, cut to 600. With pages of 10, one page asked for allows 3
    // requests, which stops the run at 30 posts.
    std::size_t requests, posts;
  } cases[] = {
      {"full pages: 200 posts for one page take two requests", 1,
       [&](std::size_t i) { return ok(postsWithIds(ids(i, 100), token(i))); }, 2, 200},
      {"pages of 90: 600 posts take seven requests, the last cut short", 3,
       [&](std::size_t i) { return ok(postsWithIds(ids(i, 90), token(i))); }, 7, 600},
      {"an answer without a token ends it", 3,
       [&](std::size_t i) { return ok(postsWithIds(ids(i, 100), i == 1 ? "" : token(i))); }, 2,
       200},
      {"an answer without posts ends it, though it has a token", 3,
       [&](std::size_t i) {
         // This answer has no data member at all, just meta; its token "more" must not be
         // followed.
         return ok(i == 1 ? R"({"meta":{"result_count":0,"next_token":"more"}})"
                          : postsWithIds(ids(i, 100), token(i)));
       },
       2, 100},
      {"a page that repeats what was seen ends it", 3,
       [&](std::size_t i) { return ok(postsWithIds(ids(0, 100), token(i))); }, 2, 100},
      {"small pages stop at three requests a page asked for", 1,
       [&](std::size_t i) { return ok(postsWithIds(ids(i, 10), token(i))); }, 3, 30},
  };
  for (const Case& c : cases) {
    Fetched run = fetch(c.answer, FetchOptions{.pages = c.pages});
    EXPECT_EQ(run.urls.size(), c.requests) << c.what;
    EXPECT_EQ(run.timeline.tweets.size(), c.posts) << c.what;
    EXPECT_FALSE(run.timeline.failure) << c.what;
    ASSERT_FALSE(run.urls.empty()) << c.what;
    EXPECT_EQ(run.urls[0], "") << c.what;
    for (std::size_t i = 1; i < run.urls.size(); ++i) {
      EXPECT_EQ(run.urls[i], "&pagination_token=t" + std::to_string(i) + "%2B") << c.what;
    }
  }
}

// A rate-limited page is waited for and asked again with the same token; the
// monthly usage cap is never waited for.
TEST(TwitterClientV2Test, RateLimitAndUsageCap) {
  constexpr std::int64_t kReset = 1'700'000'100;
  Fetched limited = fetch(
      [&](std::size_t i) -> Result<HttpReply> {
        // Index 1 is the second page's first attempt; the same page asked again comes as index 2
        // and gets posts.
        if (i == 1) {
          return HttpReply{429,
                           R"({"title":"Too Many Requests","detail":"Too Many Requests"})",
                           {{"x-rate-limit-reset", std::to_string(kReset)}}};
        }
        // Two pages of 100 posts are below the 400 asked for, so the run ends because answer 2 has
        // no token.
        return ok(postsWithIds(idsDownTo(1000 - static_cast<std::int64_t>(i) * 100, 100),
                               i < 2 ? "next" : ""));
      },
      FetchOptions{.pages = 2, .wait_on_rate_limit = true});
  EXPECT_EQ(limited.urls,
            (std::vector<std::string>{"", "&pagination_token=next", "&pagination_token=next"}));
  // The wait runs to one second past the reset, in milliseconds: 1700000101000.
  EXPECT_EQ(limited.sleeps, (std::vector<std::int64_t>{(kReset + 1) * 1000}));
  EXPECT_EQ(limited.timeline.tweets.size(), 200u);
  EXPECT_FALSE(limited.timeline.failure);

  Fetched capped = fetch(
      [&](std::size_t) -> Result<HttpReply> {
        // Status and reset header are the same as for the rate limit above, and waiting is
        // switched on, so only the body tells the two apart. Treated as a rate limit, the cap
        // would be waited for and asked again.
        return HttpReply{
            429,
            R"({"title":"UsageCapExceeded","detail":"Usage cap exceeded: Monthly product cap","type":"https://api.twitter.com/2/problems/usage-capped","period":"Monthly","scope":"Product"})",
            {{"x-rate-limit-reset", std::to_string(kReset)}}};
      },
      FetchOptions{.pages = 2, .wait_on_rate_limit = true});
  EXPECT_EQ(capped.urls.size(), 1u);
  EXPECT_TRUE(capped.sleeps.empty());
  ASSERT_TRUE(capped.timeline.failure);
  // The kind matters as well as the text: kRateLimited would mark the failure as one that waiting
  // can cure.
  EXPECT_EQ(capped.timeline.failure->kind, Failure::Kind::kService);
  EXPECT_EQ(capped.timeline.failure->message,
            "twitter: the monthly usage cap is reached (Usage cap exceeded: Monthly product cap)");
}

}  // namespace
}  // namespace flockscope
