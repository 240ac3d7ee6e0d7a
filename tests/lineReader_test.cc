// Reading lines and trimming their white space.
#include "lineReader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace flockscope {
namespace {

TEST(TrimTest, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xe1\x9a\x80"
       "a b\xe2\x80\x80\xe2\x80\xaf\xe2\x81\x9f",
       "a b"},
      {"\xe2\x80\x8a"
       "a\xc2\xa0"
       "b\xc2\x85",
       "a\xc2\xa0"
       "b"},
      {"a\xc2", "a\xc2"},  // a truncated sequence stays
      {"\x85"
       "a",
       "\x85"
       "a"},  // a lone continuation byte is not U+0085
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace flockscope
