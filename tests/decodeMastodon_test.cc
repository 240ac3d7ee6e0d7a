// Decoding a Mastodon server's answers: statuses into posts (text from
// their HTML, kinds, accounts, links, counts, client, address), account
// lookups, and the answers that refuse, in this program's words.
#include "api/decodeMastodon.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace flockscope {
namespace {

using nlohmann::json;

const MastodonName kAlice{"alice", "mastodon.social"};

json account(const std::string& id, const std::string& acct) {
  return {{"id", id},
          {"username", acct.substr(0, acct.find('@'))},
          {"acct", acct},
          {"url", "https://mastodon.social/@" + acct}};
}

// A status shaped as the server's Status entity, with the members a public
// timeline gives.
json status(const std::string& id) {
  // These values make a plain original post: the reply, reblog and quote members are null, and the
  // tests overwrite what they need. The id is also put into `uri` and `url`, so an expected url
  // tells which of two nested statuses was read.
  return {{"id", id},
          {"created_at", "2024-05-01T12:34:56.789Z"},
          {"in_reply_to_id", nullptr},
          {"in_reply_to_account_id", nullptr},
          {"sensitive", false},
          {"spoiler_text", ""},
          {"visibility", "public"},
          {"language", "en"},
          {"uri", "https://mastodon.social/users/alice/statuses/" + id},
          {"url", "https://mastodon.social/@alice/" + id},
          {"replies_count", 1},
          {"reblogs_count", 6},
          {"favourites_count", 11},
          {"content", "<p>hello</p>"},
          {"reblog", nullptr},
          {"application", {{"name", "Web"}, {"website", nullptr}}},
          {"account", account("109", "alice")},
          {"media_attachments", json::array()},
          {"mentions", json::array()},
          {"tags", json::array()},
          {"emojis", json::array()},
          {"quote", nullptr},
          {"card", nullptr},
          {"poll", nullptr}};
}

// An answer without headers. The body is dumped to text, so the decoder does its own parsing
// instead of being handed a ready json value.
HttpReply reply(long code, const json& body) { return HttpReply{code, body.dump(), {}}; }

// Decodes a page that holds just this status, which is why failures name it "status 0". The parser
// is gone when this returns, so the posts in the result have to own their text.
Result<std::vector<Tweet>> decodeOne(const json& one) {
  AnswerParser parser;
  return decodeMastodonStatuses(parser, reply(200, json::array({one})), kAlice);
}

// The decoded post is compared with a whole Tweet, so the fields not set below stand at their
// defaults in the expectation.
TEST(DecodeMastodonTest, AStatusOfEveryMember) {
  json one = status("110000000000000001");
  // Tags fall away and their text stays, so "@<span>bob</span>" joins into "@bob"; `&amp;` becomes
  // "&" and `<br>` a newline. The anchors of the mention and the hashtag are not expected among
  // the links, only the plain one, and the `&amp;` inside its href is decoded too.
  one["content"] =
      "<p><span class=\"h-card\"><a href=\"https://mastodon.social/@bob\" class=\"u-url "
      "mention\">@<span>bob</span></a></span> read <a href=\"https://example.com/a?b=1&amp;c=2\" "
      "rel=\"nofollow noopener noreferrer\" target=\"_blank\">this</a> &amp; <a "
      "href=\"https://mastodon.social/tags/news\" class=\"mention hashtag\" "
      "rel=\"tag\">#<span>news</span></a><br>bye</p>";
  one["mentions"] = json::array({{{"id", "200"},
                                  {"username", "bob"},
                                  {"url", "https://mastodon.social/@bob"},
                                  {"acct", "bob"}}});
  // The card's address differs from the link in the text, so it is expected as a second link,
  // after the one from the content.
  one["card"] = {{"url", "https://example.com/card"}, {"title", "t"}, {"type", "link"}};
  Result<std::vector<Tweet>> tweets = decodeOne(one);
  ASSERT_TRUE(tweets) << tweets.error().message;
  ASSERT_EQ(tweets->size(), 1u);
  Tweet expected;
  // This id is above 2^53, so it would not survive a trip through a double; it has to be read from
  // its string as an integer.
  expected.id = 110000000000000001;
  expected.source = "Web";
  expected.source_form = SourceForm::kName;
  expected.text = "@bob read this & #news\nbye";
  expected.mentions = {"bob"};
  expected.links = {"https://example.com/a?b=1&c=2", "https://example.com/card"};
  expected.likes = 11;
  expected.reposts = 6;
  expected.lang = "en";
  // The created_at of 12:34:56.789 gives 12:34:56: the fraction is dropped, not rounded up to 57.
  expected.time = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{12} +
                  std::chrono::minutes{34} + std::chrono::seconds{56};
  expected.url = "https://mastodon.social/@alice/110000000000000001";
  EXPECT_EQ(tweets->front(), expected);
}

// One edit of the default status and the fields expected after it. An empty `reply_to` or
// `reposted` means that no such account is known.
struct KindCase {
  const char* name;
  // Gets a fresh status with id "5" just before decoding, so an edit cannot leak into another
  // case.
  std::function<void(json&)> change;
  PostKind kind;
  std::string reply_to, reposted, text, url, lang;
};

// The table is built on the first call and kept, so the returned reference stays good for the
// whole run.
const std::vector<KindCase>& kindCases() {
  static const std::vector<KindCase> cases = {
      {"Original", [](json&) {}, PostKind::kOriginal, "", "", "hello",
       "https://mastodon.social/@alice/5", "en"},
      {"ReblogTakesTheReblogged",
       [](json& s) {
         json reblogged = status("4");
         reblogged["account"] = account("300", "carol@other.example");
         reblogged["content"] = "<p>carol&#39;s words</p>";
         reblogged["language"] = "de";
         s["reblog"] = reblogged;
         // The outer status is left without text, language or url of its own, so the expected
         // "carol's words", "de" and the url ending in /4 can come only from the reblogged status.
         s["content"] = "";
         s["language"] = nullptr;
         s["url"] = nullptr;
       },
       PostKind::kRetweet, "", "carol@other.example", "carol's words",
       "https://mastodon.social/@alice/4", "de"},
      {"ReplyToAMention",
       [](json& s) {
         // The account is found by id and not by position: dave comes first but has id 201, while
         // 200 belongs to bob, whose `acct` is given with its server.
         s["in_reply_to_id"] = "3";
         s["in_reply_to_account_id"] = "200";
         s["mentions"] = json::array(
             {{{"id", "201"}, {"acct", "dave"}}, {{"id", "200"}, {"acct", "bob@b.example"}}});
       },
       PostKind::kReply, "bob@b.example", "", "hello", "https://mastodon.social/@alice/5", "en"},
      {"ReplyToItsAuthor",
       [](json& s) {
         // 109 is the id status() gives to the author, so the name comes from the status's own
         // account, with the mentions empty.
         s["in_reply_to_id"] = "3";
         s["in_reply_to_account_id"] = "109";
       },
       PostKind::kReply, "alice", "", "hello", "https://mastodon.social/@alice/5", "en"},
      {"ReplyToAnAccountNotMentioned",
       [](json& s) {
         // 999 is neither the author nor a mention. The post is still a reply, to an account not
         // known.
         s["in_reply_to_id"] = "3";
         s["in_reply_to_account_id"] = "999";
       },
       PostKind::kReply, "", "", "hello", "https://mastodon.social/@alice/5", "en"},
      {"Quote",
       [](json& s) {
         // Text and url stay those of the quoting status 5; nothing of the quoted status 2 shows
         // in them.
         s["quote"] = {{"state", "accepted"}, {"quoted_status", status("2")}};
       },
       PostKind::kQuote, "", "", "hello", "https://mastodon.social/@alice/5", "en"},
      {"ShallowQuote",
       [](json& s) {
         // A quote object is enough for the kind, even with a pending state and no id of the
         // quoted status.
         s["quote"] = {{"state", "pending"}, {"quoted_status_id", nullptr}};
       },
       PostKind::kQuote, "", "", "hello", "https://mastodon.social/@alice/5", "en"},
      {"ReplyThatQuotes",
       [](json& s) {
         // A reply ranks above a quote. `in_reply_to_id` alone makes the reply; the account id is
         // still null here, so `reply_to` stays empty.
         s["quote"] = {{"state", "accepted"}, {"quoted_status_id", "2"}};
         s["in_reply_to_id"] = "3";
       },
       PostKind::kReply, "", "", "hello", "https://mastodon.social/@alice/5", "en"},
  };
  return cases;
}

class KindTest : public testing::TestWithParam<KindCase> {};

TEST_P(KindTest, KindAndAccounts) {
  const KindCase& c = GetParam();
  json one = status("5");
  c.change(one);
  Result<std::vector<Tweet>> tweets = decodeOne(one);
  ASSERT_TRUE(tweets) << tweets.error().message;
  // at() throws on an empty page, which fails this test instead of reading past the end.
  const Tweet& tweet = tweets->at(0);
  EXPECT_EQ(tweet.kind, c.kind);
  EXPECT_EQ(tweet.reply_to, c.reply_to);
  EXPECT_EQ(tweet.reposted, c.reposted);
  EXPECT_EQ(tweet.text, c.text);
  EXPECT_EQ(tweet.url, c.url);
  EXPECT_EQ(tweet.lang, c.lang);
  // Kind and reply account come from members of the status here, not from a reading of its text,
  // so nothing is marked as inferred.
  EXPECT_FALSE(tweet.kind_inferred);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, testing::ValuesIn(kindCases()),
                         [](const testing::TestParamInfo<KindCase>& tested) {
                           // GoogleTest uses this as the last part of the test's name, so the
                           // names have to be unique in the table and made of letters, digits or
                           // underscores.
                           return std::string(tested.param.name);
                         });

// Members of the wrong type, or absent, leave what they give unknown; the
// card's address is not counted twice.
TEST(DecodeMastodonTest, MembersThatDoNotFitArePassedOver) {
  json one = status("5");
  one["application"] = nullptr;
  // A count given as a string is not converted: likes come out unknown, not 11.
  one["favourites_count"] = "11";
  // A negative count is unknown too, and is not raised to 0.
  one["reblogs_count"] = -1;
  one["language"] = 3;
  // With one key and value in the braces, nlohmann::json builds the object {"acct":"x"}, not an
  // array, which is the wrong shape wanted here.
  one["mentions"] = {{"acct", "x"}};
  one["content"] = "<p><a href=\"https://example.com/\">x</a></p>";
  one["card"] = {{"url", "https://example.com/"}};
  // `uri` is still present, yet the expected url is empty: it does not stand in for the missing
  // one.
  one.erase("url");
  Result<std::vector<Tweet>> tweets = decodeOne(one);
  ASSERT_TRUE(tweets) << tweets.error().message;
  const Tweet& tweet = tweets->at(0);
  EXPECT_EQ(tweet.source, "");
  EXPECT_EQ(tweet.source_form, SourceForm::kAbsent);
  EXPECT_EQ(tweet.likes, std::nullopt);
  EXPECT_EQ(tweet.reposts, std::nullopt);
  EXPECT_EQ(tweet.lang, "");
  EXPECT_TRUE(tweet.mentions.empty());
  EXPECT_EQ(tweet.links, std::vector<std::string>{"https://example.com/"});
  EXPECT_EQ(tweet.url, "");
}

struct BadCase {
  const char* name;
  // Raw text and not a json value, so that a case can hold a body that is not JSON.
  std::string body;
  Failure::Kind kind;
  std::string message;
};

// Breaks one member of a status that would otherwise decode, so the failure can be put down to
// that member.
std::string withStatus(const std::function<void(json&)>& change) {
  json one = status("5");
  change(one);
  return json::array({one}).dump();
}

// Unlike counts or language, a bad id, time, content or reblog refuses the page.
// "9223372036854775808" is 2^63, one past the largest int64, and 30 February is missing even from
// the leap year 2024.
const std::vector<BadCase>& badCases() {
  static const std::vector<BadCase> cases = {
      {"NotJson", "<html>", Failure::Kind::kDecode, ""},  // the parser's own words
      {"NotAnArray", R"({"error":"x"})", Failure::Kind::kDecode,
       "undecodable statuses (HTTP status 200): the answer is not a JSON array"},
      {"NullStatus", "[null]", Failure::Kind::kDecode,
       "undecodable statuses (HTTP status 200): status 0 is not an object"},
      {"NumberId", withStatus([](json& s) { s["id"] = 5; }), Failure::Kind::kDecode,
       "undecodable statuses (HTTP status 200): status 0: has no id string"},
      {"IdNotDecimal", withStatus([](json& s) { s["id"] = "9fK2"; }), Failure::Kind::kDecode,
       "undecodable statuses (HTTP status 200): status 0: member \"id\" is not decimal digits "
       "within int64 range"},
      {"IdTooLarge", withStatus([](json& s) { s["id"] = "9223372036854775808"; }),
       Failure::Kind::kDecode,
       "undecodable statuses (HTTP status 200): status 0: member \"id\" is not decimal digits "
       "within int64 range"},
      {"BadTime", withStatus([](json& s) { s["created_at"] = "2024-02-30T00:00:00Z"; }),
       Failure::Kind::kDecode,
       "undecodable statuses (HTTP status 200): status 0: member \"created_at\" is not a valid "
       "time"},
      {"ContentNotText", withStatus([](json& s) { s["content"] = json::array(); }),
       Failure::Kind::kDecode,
       "undecodable statuses (HTTP status 200): status 0: member \"content\" has the wrong type"},
      {"ReblogNotAnObject", withStatus([](json& s) { s["reblog"] = "x"; }), Failure::Kind::kDecode,
       "undecodable statuses (HTTP status 200): status 0: member \"reblog\" is not an object"},
      {"TooMany",
       [] {
         // One element and then 1000 more from the loop make 1001, one over the limit. An empty
         // object has no id and would fail by itself with kDecode, so kLimit shows that the count
         // wins over the faults of the elements.
         std::string many = "[{}";
         for (int i = 1; i < 1001; ++i) many += ",{}";
         return many + "]";
       }(),
       Failure::Kind::kLimit, "answer holds more than 1000 statuses"},
  };
  return cases;
}

class BadAnswerTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadAnswerTest, RefusesThePage) {
  const BadCase& c = GetParam();
  AnswerParser parser;
  Result<std::vector<Tweet>> tweets =
      decodeMastodonStatuses(parser, HttpReply{200, c.body, {}}, kAlice);
  // The one bad status costs the whole page; no partial list comes back.
  ASSERT_FALSE(tweets);
  EXPECT_EQ(tweets.error().kind, c.kind);
  if (!c.message.empty()) {
    EXPECT_EQ(tweets.error().message, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(BadAnswers, BadAnswerTest, testing::ValuesIn(badCases()),
                         [](const testing::TestParamInfo<BadCase>& tested) {
                           return std::string(tested.param.name);
                         });

// An account without posts is a success with no elements, unlike the refused bodies above.
TEST(DecodeMastodonTest, AnEmptyPage) {
  AnswerParser parser;
  Result<std::vector<Tweet>> tweets =
      decodeMastodonStatuses(parser, HttpReply{200, "[]", {}}, kAlice);
  ASSERT_TRUE(tweets);
  EXPECT_TRUE(tweets->empty());
}

struct RefusalCase {
  const char* name;
  HttpReply reply;
  Failure::Kind kind;
  std::string message;
  // Seconds since the epoch, or 0 where the reply gives no usable reset time.
  std::int64_t reset;
};

// 401, 403 and 422 share one message in place of the server's words. A reset of
// 2024-05-01T12:35:00.123456Z gives 1714566900, its fraction dropped, while a reset written as
// plain seconds is not read and leaves 0. A JSON error text makes a 500 a kService failure; the
// HTML of the 502 leaves only its status.
const std::vector<RefusalCase>& refusalCases() {
  static const std::vector<RefusalCase> cases = {
      {"NoSuchAccount",
       {404, R"({"error":"Record not found"})", {}},
       Failure::Kind::kService,
       "mastodon: no such account: alice@mastodon.social",
       0},
      {"Unauthorized",
       {401, R"({"error":"This API requires an authenticated user"})", {}},
       Failure::Kind::kService,
       "mastodon.social does not allow reading its API without logging in",
       0},
      {"Forbidden",
       {403, "", {}},
       Failure::Kind::kService,
       "mastodon.social does not allow reading its API without logging in",
       0},
      {"Unprocessable",
       {422, R"({"error":"This method requires an authenticated user"})", {}},
       Failure::Kind::kService,
       "mastodon.social does not allow reading its API without logging in",
       0},
      {"RateLimited",
       {429,
        R"({"error":"Too many requests"})",
        {{"x-ratelimit-limit", "300"},
         {"x-ratelimit-remaining", "0"},
         {"x-ratelimit-reset", "2024-05-01T12:35:00.123456Z"}}},
       Failure::Kind::kRateLimited,
       "mastodon: Too many requests (limit resets at 12:35:00 UTC)",
       1714566900},
      {"RateLimitedWithoutReset",
       {429, "", {}},
       Failure::Kind::kRateLimited,
       "mastodon: HTTP status 429",
       0},
      {"RateLimitedWithSecondsReset",
       {429, "", {{"x-ratelimit-reset", "1714566900"}}},
       Failure::Kind::kRateLimited,
       "mastodon: HTTP status 429",
       0},
      {"ServerError",
       {500, R"({"error":"boom"})", {}},
       Failure::Kind::kService,
       "mastodon: boom",
       0},
      {"Gateway",
       {502, "<html>bad gateway</html>", {}},
       Failure::Kind::kHttpStatus,
       "HTTP status 502",
       0},
  };
  return cases;
}

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, BothAnswersSayIt) {
  const RefusalCase& c = GetParam();
  // One parser serves both calls, so it also has to work again after a refused answer.
  AnswerParser parser;
  Result<std::string> id = decodeMastodonLookup(parser, c.reply, kAlice);
  Result<std::vector<Tweet>> tweets = decodeMastodonStatuses(parser, c.reply, kAlice);
  // A decoder that wrongly succeeds gives a null pointer here, as it has no error to point at. The
  // ASSERT_NE then stops the test before the pointer is used.
  for (const Failure* failure : {id ? nullptr : &id.error(), tweets ? nullptr : &tweets.error()}) {
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->message, c.message);
    EXPECT_EQ(failure->rate_limit_reset, c.reset);
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTest, testing::ValuesIn(refusalCases()),
                         [](const testing::TestParamInfo<RefusalCase>& tested) {
                           return std::string(tested.param.name);
                         });

TEST(DecodeMastodonTest, Lookups) {
  AnswerParser parser;
  json found = account("109", "alice");
  Result<std::string> id = decodeMastodonLookup(parser, reply(200, found), kAlice);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, "109");
  // In turn: no id, an id that is a number, an empty id, an array, null, and text that is not
  // JSON.
  for (const char* body : {"{}", R"({"id":109})", R"({"id":""})", "[]", "null", "x"}) {
    Result<std::string> refused = decodeMastodonLookup(parser, HttpReply{200, body, {}}, kAlice);
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(refused.error().kind, Failure::Kind::kDecode) << body;
    // Only the start is compared, because what follows depends on the body.
    EXPECT_TRUE(
        refused.error().message.starts_with("undecodable account lookup (HTTP status 200): "))
        << refused.error().message;
  }
}

}  // namespace
}  // namespace flockscope
