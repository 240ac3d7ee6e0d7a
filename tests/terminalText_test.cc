// Printing service text safely on a terminal.
#include "base/terminalText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "hostileNames.h"

namespace flockscope {
namespace {

TEST(EscapeTest, ControlCharactersAreShownNotSent) {
  struct Case {
    std::string raw, shown;
  } cases[] = {
      {"plain \xc3\xa9 \xe2\x96\x88", "plain \xc3\xa9 \xe2\x96\x88"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"\x1b[2J\r\x7f", "\\x1b[2J\\x0d\\x7f"},
      {std::string("\0\x01\x08\x0b\x1f", 5), "\\x00\\x01\\x08\\x0b\\x1f"},
      {"\xc2\x85\xc2\x9b\xc2\x80\xc2\xa0", "\\u0085\\u009b\\u0080\xc2\xa0"},
      {"\xc2", "\xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeServiceText(c.raw), c.shown);
    std::ostringstream out;
    writeServiceText(out, c.raw);
    EXPECT_EQ(out.str(), c.shown);
  }
}

// A screen name is service text like any other: escaped where it holds a
// control character, else written as it is.
TEST(EscapeTest, NamesAreShownLikeServiceText) {
  for (const ShownName& name : hostileNames()) {
    EXPECT_EQ(escapeServiceText(name.raw), name.shown) << name.shown;
    std::ostringstream out;
    writeServiceText(out, name.raw);
    EXPECT_EQ(out.str(), name.shown);
  }
}

// The bidirectional controls and zero-width characters of a batch's text
// report: each written as "\\uHHHH", their neighbours and every other
// character (right-to-left letters, marks that only look alike) unchanged.
TEST(EscapeTest, InvisibleCharactersAreShownAsCodePoints) {
  struct Case {
    std::string raw, shown;
  } cases[] = {
      {"@mallory\xe2\x80\xae, @victim", "@mallory\\u202e, @victim"},  // right-to-left override
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6"
       "a\xe2\x81\xa7"
       "b\xe2\x81\xa8"
       "c\xe2\x81\xa9",
       "\\u2066a\\u2067b\\u2068c\\u2069"},
      {"bo\xe2\x80\x8b"
       "b",
       "bo\\u200bb"},  // zero-width space
      {"\xe2\x80\x8c\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf", "\\u200c\\u200d\\u2060\\ufeff"},
      // Kept: the marks beside the ranges, Hebrew and Arabic letters, a
      // backslash, a C0 control (escapeServiceText's), cut-off sequences.
      {"\xe2\x80\x8a\xe2\x80\x8e\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa1\xe2\x81\xa5\xe2\x81\xaa\xef"
       "\xbb\xbe",
       "\xe2\x80\x8a\xe2\x80\x8e\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa1\xe2\x81\xa5\xe2\x81\xaa\xef"
       "\xbb\xbe"},
      {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7",
       "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7"},
      {"a\\u202e\x1b", "a\\u202e\x1b"},
      {"\xe2\x80", "\xe2\x80"},
      {"x\xe2\x80\xae", "x\\u202e"},
      {"\xe2\xae\x80\xae", "\xe2\xae\x80\xae"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeInvisibleText(c.raw), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace flockscope
