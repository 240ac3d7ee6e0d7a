// The line reader over standard input shared by the menu and the screen-name
// prompt, and the Unicode white-space trimming applied to every line read.
#ifndef FLOCKSCOPE_BASE_LINE_READER_H_
#define FLOCKSCOPE_BASE_LINE_READER_H_

#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace flockscope {

class LineReader {
 public:
  // Reads from `in`; `prompts` is flushed before every read so that a prompt
  // without a line end is on screen while the program waits, and nothing is
  // read once `prompts` cannot be written.
  LineReader(std::istream& in, std::ostream& prompts) : in_(in), prompts_(prompts) {}

  // The next line up to and including its "\n" (a last line without "\n"
  // counts too), of any length. Returns nullopt when
  // input has ended and not a single byte was read, or, reading nothing,
  // when `prompts` failed.
  std::optional<std::string> readLine();

 private:
  std::istream& in_;
  std::ostream& prompts_;
};

// `text` without the characters of the Unicode White_Space property at either
// end (ASCII blanks and controls 0x09-0x0D, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), read as UTF-8.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_LINE_READER_H_
