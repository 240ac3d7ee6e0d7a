// Decoding answers into pages and failures.
#include "api/decode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "records/jsonReading.h"
#include "tweetPrint.h"

namespace flockscope {
namespace {

using Kind = Failure::Kind;

// Each row pairs a status and body with the expected outcome. The 200 and 299 rows have their
// bodies decoded, while 204 gives an empty page even when the body is not JSON. Outside 2xx the
// body only decides the kind: a usable entry in "errors" gives kService, and anything else, such
// as an empty list or a code of "x", gives kHttpStatus.
TEST(DecodeTest, AnswersToPagesAndErrors) {
  struct Case {
    long status;
    std::string body;
    std::size_t records;
    // Empty means a page is expected. It tells an empty page from a failure, since both have 0 in
    // records.
    std::optional<Kind> error;
  } cases[] = {
      {200, "[]", 0, {}},
      {200, "null", 0, {}},
      {200, " [ ] \n", 0, {}},
      {204, "not json at all", 0, {}},
      {200, "{}", 0, Kind::kDecode},
      {200, "\"text\"", 0, Kind::kDecode},
      {200, "", 0, Kind::kDecode},
      {200, "[{\"id\":1},", 0, Kind::kDecode},
      {200, "[1]", 0, Kind::kDecode},
      {200, "[null,{\"id\":1}]", 2, {}},
      {200, "[{\"text\":5}]", 0, Kind::kDecode},
      {200, "[{\"created_at\":[]}]", 0, Kind::kDecode},
      {200, "[{\"source\":true}]", 0, Kind::kDecode},
      {200, "[{\"id\":\"123\"}]", 0, Kind::kDecode},
      {200, "[{\"id\":1.0}]", 0, Kind::kDecode},
      {200, "[{\"id\":1e3}]", 0, Kind::kDecode},
      {200, "[{\"id\":9223372036854775808}]", 0, Kind::kDecode},
      {200, "[{\"id\":18446744073709551616}]", 0, Kind::kDecode},
      {200, "[{\"id\":1},{\"id\":{}}]", 0, Kind::kDecode},
      {200, "[{\"id\":1,\"text\":\"\xff\"}]", 0, Kind::kDecode},
      // Only the first JSON value is read.
      {200, "[{\"id\":1}] trailing {", 1, {}},
      {200, "[{\"id\":1}][{\"id\":2},{\"id\":3}]", 1, {}},
      {200, "[{\"id\":1,\"text\":\"]\\\"]\"}]\x01\xff", 1, {}},
      {299, "[{}]", 1, {}},
      {401, R"({"errors":[{"code":32,"message":"Could not authenticate you."}]})", 0,
       Kind::kService},
      {429, R"({"errors":[{"code":88,"message":"Rate limit exceeded"}]} junk)", 0, Kind::kService},
      {500, "<html>oops</html>", 0, Kind::kHttpStatus},
      {404, R"({"errors":[]})", 0, Kind::kHttpStatus},
      {403, R"({"errors":[{"code":"x"}]})", 0, Kind::kHttpStatus},
      {301, "", 0, Kind::kHttpStatus},
  };
  for (const Case& c : cases) {
    const std::string& body = c.body;
    Result<std::vector<Tweet>> page = decodeAnswer(c.status, body);
    EXPECT_EQ(page ? page->size() : 0, c.records) << c.status << " " << c.body;
    EXPECT_EQ(!page, c.error.has_value()) << c.status << " " << c.body;
    // Both sides are checked first because error() may only be called on a failed result and
    // *c.error needs a value. A mismatch has already been reported by the line above.
    if (!page && c.error) {
      EXPECT_EQ(page.error().kind, *c.error) << c.body;
    }
  }
}

// Only the first entry of "errors" reaches the message, as its code followed by its text; "second"
// must not appear.
TEST(DecodeTest, ErrorTexts) {
  EXPECT_EQ(decodeAnswer(401, R"({"errors":[{"code":32,"message":"Could not authenticate you."},
                                             {"code":1,"message":"second"}]})")
                .error()
                .message,
            "twitter: 32 Could not authenticate you.");
  // With no service error to read, the message falls back to the status number and leaves the body
  // out.
  EXPECT_EQ(decodeAnswer(500, "oops").error().message, "HTTP status 500");
}

TEST(DecodeTest, RecordFieldsAreExact) {
  // The first id is 2^53 + 1, which a double would round to 9007199254740992. A null created_at
  // stays empty, a repeated key takes its last value, and a string as the id inside "user" does
  // not fail the page, though it would as the id of the status.
  auto tweets =
      decodeTimeline(R"([{"id":9007199254740993,"created_at":null,"text":"a\u001bb\n\u00e9",
      "source":"<a href=\"u\">c</a>","user":{"id":"not read"}},
      {"id":-9223372036854775808,"text":"x","text":"last wins"}])");
  // The streamed error() is evaluated only when the assertion fails, so it is never called on a
  // good result.
  ASSERT_TRUE(tweets) << tweets.error().message;
  std::vector<Tweet> expected(2);
  expected[0].id = 9007199254740993;
  // The literal is split because \x takes every hex digit that follows: "\x1bb" would be one
  // escape, not ESC and then b.
  expected[0].text =
      "a\x1b"
      "b\n\xc3\xa9";
  expected[0].source = "<a href=\"u\">c</a>";
  // The macro is needed because 9223372036854775808 does not fit a signed 64-bit integer, even
  // with a minus in front.
  expected[1].id = INT64_MIN;
  expected[1].text = "last wins";
  EXPECT_EQ(*tweets, expected);
}

TEST(DecodeTest, RealTimelinePage) {
  std::ifstream file(TEST_DATA_DIR "/page_01.json", std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto tweets = decodeTimeline(body);
  ASSERT_TRUE(tweets) << tweets.error().message;
  // This has to stop the test on failure, since front() and back() are undefined on an empty
  // vector.
  ASSERT_EQ(tweets->size(), 20u);
  EXPECT_EQ(tweets->front().id, 675055636267298821);
  EXPECT_EQ(tweets->front().created_at, "Thu Dec 10 20:53:00 +0000 2015");
  EXPECT_EQ(tweets->front().source,
            "<a href=\"http://twitter.com\" rel=\"nofollow\">Twitter Web Client</a>");
  EXPECT_EQ(tweets->back().id, 668206245971562496);
  EXPECT_EQ(tweets->back().created_at, "Sat Nov 21 23:15:58 +0000 2015");
}

// The author's user id, where a status names it as digits.
TEST(DecodeTest, UserIdOfTheAuthor) {
  // Only an id_str that is a string of digits sets the id. Every other shape leaves 0 without
  // failing the page, and "78x" is not cut down to 78.
  const struct Case {
    const char* user;
    std::int64_t id;
  } cases[] = {
      {R"({"id_str":"783214","screen_name":"x"})", 783214},
      {R"({"id":783214})", 0},
      {R"({"id_str":783214})", 0},
      {R"({"id_str":"78x"})", 0},
      {R"({"id_str":""})", 0},
      {R"("783214")", 0},
      {"null", 0},
  };
  for (const Case& c : cases) {
    auto tweets = decodeTimeline(std::string(R"([{"id":5,"text":"t","user":)") + c.user + "}]");
    ASSERT_TRUE(tweets) << c.user;
    Tweet expected;
    expected.id = 5;
    expected.text = "t";
    expected.user_id = c.id;
    EXPECT_EQ(*tweets, std::vector<Tweet>{expected}) << c.user;
  }
}

// A page is asked for 200 statuses; an answer of more than 1000 fails whole,
// whatever its elements, before any record is made.
TEST(DecodeTest, AnswersOfMoreThan1000StatusesFail) {
  // Joins n copies with commas, so array(3, "{}") gives [{},{},{}]. The conditional needs its
  // parentheses because + binds tighter than ?:.
  auto array = [](std::size_t n, const std::string& element) {
    std::string body = "[";
    for (std::size_t i = 0; i < n; ++i) body += (i == 0 ? "" : ",") + element;
    return body + "]";
  };
  struct Case {
    std::string body;
    std::size_t records;  // 0: refused
  } cases[] = {
      {array(1000, "{}"), 1000},   {array(1000, R"({"id":1,"text":"a"})"), 1000},
      {array(1001, "{}"), 0},      {array(1001, "null"), 0},
      {array(1001, "1"), 0},  // refused for its size before its elements are looked at
      {array(1'400'000, "{}"), 0},
  };
  for (const Case& c : cases) {
    Result<std::vector<Tweet>> page = decodeAnswer(200, c.body);
    // The label is cut to 40 bytes because the largest body is 4,200,001 bytes long.
    std::string label = c.body.substr(0, 40) + "... (" + std::to_string(c.body.size()) + " bytes)";
    if (c.records != 0) {
      ASSERT_TRUE(page) << label << ": " << page.error().message;
      EXPECT_EQ(page->size(), c.records) << label;
    } else {
      ASSERT_FALSE(page) << label;
      EXPECT_EQ(page.error().kind, Kind::kLimit) << label;
      EXPECT_EQ(page.error().message, "answer holds more than 1000 statuses") << label;
    }
  }
}

TEST(DecodeTest, DeepNestingIsAnErrorNotACrash) {
  std::string body(100000, '[');
  EXPECT_EQ(decodeAnswer(200, body).error().kind, Kind::kDecode);
  // Closing the brackets makes the body well-formed JSON, so the second check does not depend on
  // the input being cut short.
  body += std::string(100000, ']');
  EXPECT_EQ(decodeAnswer(200, body).error().kind, Kind::kDecode);
}

// The expected end is the offset just past the first value, with leading blanks counted: one space
// plus the eight bytes of {"a":[]} gives 9. Brackets and escaped quotes inside strings do not
// count, and a value that is never closed ends at the length of the text.
TEST(DecodeTest, EndOfFirstValue) {
  struct Case {
    std::string text;
    std::size_t end;
  } cases[] = {
      {"", 0},
      {"  ", 2},
      {"[1] x", 3},
      {" {\"a\":[]}{}", 9},
      {"\"a\\\"b\"c", 6},
      {"null ", 4},
      {"12,3", 2},
      {"[\"]\"]]", 5},
      {"[[", 2},
      {"\"open", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(endOfFirstValue(c.text), c.end) << c.text;
}

// With full texts a string full_text replaces text, wherever it stands;
// anything else leaves text as it is. Without them full_text is not read.
TEST(DecodeTest, FullTextWhereItIsAString) {
  struct Case {
    std::string status;
    bool full_text;
    std::string text;
  } cases[] = {
      {R"({"text":"short","full_text":"long"})", true, "long"},
      {R"({"full_text":"long","text":"short"})", true, "long"},
      {R"({"full_text":null,"text":"short"})", true, "short"},
      {R"({"text":"short","full_text":7})", true, "short"},
      {R"({"full_text":"long"})", true, "long"},
      {R"({"text":"short","full_text":"long"})", false, "short"},
  };
  for (const Case& c : cases) {
    // The flag is passed per row, so the same status yields "long" with it and "short" without it.
    auto tweets = decodeTimeline("[" + c.status + "]", c.full_text);
    ASSERT_TRUE(tweets) << c.status << tweets.error().message;
    Tweet expected;
    expected.text = c.text;
    EXPECT_EQ(*tweets, std::vector<Tweet>{expected}) << c.status << c.full_text;
  }
  // A text of the wrong type is still an error after a full text.
  EXPECT_FALSE(decodeTimeline(R"([{"full_text":"long","text":5}])", true));
}

}  // namespace
}  // namespace flockscope
