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

}  // namespace
}  // namespace flockscope
