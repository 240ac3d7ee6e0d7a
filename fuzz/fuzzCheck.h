// Checks shared by the fuzz targets: failing loudly, and the terminal-safety
// rule for everything the report writes.
#ifndef FLOCKSCOPE_FUZZ_FUZZ_CHECK_H_
#define FLOCKSCOPE_FUZZ_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/terminalText.h"

namespace flockscope::fuzz {

// Prints `what` and a window of `text` around `at` (bytes in hex), then
// aborts, so that libFuzzer records the input as a crash.
[[noreturn]] inline void fail(const char* what, std::string_view text = {}, std::size_t at = 0) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  if (!text.empty()) {
    std::size_t from = at > 24 ? at - 24 : 0;
    std::size_t to = at + 24 < text.size() ? at + 24 : text.size();
    std::fprintf(stderr, "  at byte %zu of %zu; bytes %zu..%zu:", at, text.size(), from, to);
    for (std::size_t i = from; i < to; ++i) {
      std::fprintf(stderr, "%s%02x", i == at ? " [" : " ", static_cast<unsigned char>(text[i]));
      if (i == at) std::fprintf(stderr, "]");
    }
    std::fprintf(stderr, "\n");
  }
  std::abort();
}

inline void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// Aborts when `text` holds a byte that a terminal would act on: a C0 control
// other than tab and line feed, DEL, or the UTF-8 form of a C1 control
// (0xC2 followed by 0x80-0x9F). The program's own four colour sequences are
// allowed; they are skipped where they stand, so the bytes on either side of
// one are not taken as adjacent.
inline void requireTerminalSafe(std::string_view text, const char* stream) {
  static constexpr std::string_view kColours[] = {kCyan, kRed, kGreen, kReset};
  std::size_t i = 0;
  while (i < text.size()) {
    bool colour = false;
    for (std::string_view sequence : kColours) {
      if (text.substr(i).starts_with(sequence)) {
        i += sequence.size();
        colour = true;
        break;
      }
    }
    if (colour) continue;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
      std::string what = std::string("raw control byte on ") + stream;
      fail(what.c_str(), text, i);
    }
    if (c == 0xc2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        std::string what = std::string("UTF-8 C1 control on ") + stream;
        fail(what.c_str(), text, i);
      }
    }
    ++i;
  }
}

}  // namespace flockscope::fuzz

#endif  // FLOCKSCOPE_FUZZ_FUZZ_CHECK_H_
