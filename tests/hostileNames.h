// Screen names as a file, an argument or a typed line may hold them, and how
// a terminal is shown each: control characters written out visibly, every
// other byte as it is.
#ifndef FLOCKSCOPE_TESTS_HOSTILE_NAMES_H_
#define FLOCKSCOPE_TESTS_HOSTILE_NAMES_H_

#include <string>
#include <vector>

namespace flockscope {

struct ShownName {
  std::string raw, shown;
};

inline std::vector<ShownName> hostileNames() {
  return {
      {"jack", "jack"},
      {"@Jack_99", "@Jack_99"},
      {"\xc3\xa9t\xc3\xa9 \xe5\x90\x8d",
       "\xc3\xa9t\xc3\xa9 \xe5\x90\x8d"},                             // not ASCII, no control
      {"ev\x1b]0;PWNED\x07\x1b[2J", "ev\\x1b]0;PWNED\\x07\\x1b[2J"},  // retitles, clears
      {"a\rb\x08", "a\\x0db\\x08"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "31m\xc2\x85",
       "csi\\u009b31m\\u0085"},        // C1 controls
      {"tab\tline\n", "tab\tline\n"},  // kept as service text keeps them
      {"bad\xc2", "bad\xc2"},          // invalid UTF-8, copied
  };
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_TESTS_HOSTILE_NAMES_H_
