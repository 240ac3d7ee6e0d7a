// The query of a timeline request and its two escapings.
#include "api/query.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/oauth.h"

namespace flockscope {
namespace {

// Both escapings go byte by byte with upper-case hex, so the two bytes of é give %C3%A9. In these
// cases they differ only in the space: + in a form, %20 in percent encoding.
TEST(EscapingTest, FormAndPercentEncoding) {
  struct Case {
    std::string text, form, percent;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},      {"a b", "a+b", "a%20b"},
      {"+&=/%", "%2B%26%3D%2F%25", "%2B%26%3D%2F%25"}, {"\xc3\xa9", "%C3%A9", "%C3%A9"},
      {std::string("\0\x7f", 2), "%00%7F", "%00%7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formEscape(c.text), c.form) << c.text;
    EXPECT_EQ(percentEncode(c.text), c.percent) << c.text;
  }
  // The first three bytes fill a group, "foo" to Zm9v. The fourth stands alone and gives Yg with
  // two = as padding.
  EXPECT_EQ(base64Encode(std::vector<unsigned char>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

TEST(QueryTest, KeysSortedAndZeroOrEmptyLeftOut) {
  EXPECT_EQ(buildQueryString(queryParameters({"jack", 200, 0})), "count=200&screen_name=jack");
  // This id is 2^53 + 1, which a double cannot hold, so a detour through one would change its last
  // digit. Zero means no max_id, but the -1 further down is sent.
  EXPECT_EQ(buildQueryString(queryParameters({"a b", 200, 9007199254740993})),
            "count=200&max_id=9007199254740993&screen_name=a+b");
  EXPECT_EQ(buildQueryString(queryParameters({"", 200, 0})), "count=200");
  EXPECT_EQ(buildQueryString(queryParameters({"a", 200, 7, true})),
            "count=200&max_id=7&screen_name=a&tweet_mode=extended");
  EXPECT_EQ(buildQueryString(queryParameters({"a", 200, 7, true, 5})),
            "count=200&max_id=7&screen_name=a&since_id=5&tweet_mode=extended");
  EXPECT_EQ(buildQueryString(queryParameters({"a", 200, 0, false, 5})),
            "count=200&screen_name=a&since_id=5");
  EXPECT_EQ(buildQueryString(queryParameters({"\xc3\xa9", 200, -1})),
            "count=200&max_id=-1&screen_name=%C3%A9");
}

}  // namespace
}  // namespace flockscope
