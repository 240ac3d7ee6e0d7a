// Reading lines and trimming their white space.
#include "base/lineReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace flockscope {
namespace {

// Checks how input becomes a command: readLine returns each line whole with its line end, or
// nothing at end of input, and trimWhiteSpace then strips Unicode white space from both ends.
TEST(LineReaderTest, LinesOfAnyLengthAreReadWhole) {
  // Lines of exactly 4096 bytes, a little more and over ten million must all come back in one
  // piece.
  const std::string a4096(4096, 'a');
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {"\n"}},
      {"1\r\nbob", {"1\r\n", "bob"}},
      {a4096 + "\nx\n", {a4096 + "\n", "x\n"}},
      {a4096 + "b\nx\n", {a4096 + "b\n", "x\n"}},
      {a4096 + std::string(10'000'000, 'b') + "\n0\n",
       {a4096 + std::string(10'000'000, 'b') + "\n", "0\n"}},
      {a4096 + "bbb", {a4096 + "bbb"}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream prompts;
    LineReader reader(in, prompts);
    std::vector<std::string> lines;
    // No row has more than two lines, so the bound only stops a reader that fails to report the
    // end.
    for (int i = 0; i < 5; ++i) {
      std::optional<std::string> line = reader.readLine();
      if (!line) break;
      lines.push_back(*line);
    }
    EXPECT_EQ(lines, c.lines) << c.input.substr(0, 20) << " (" << c.input.size() << " bytes)";
  }
}

// White space is matched as whole UTF-8 sequences, and a no-break space between two letters stays.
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
