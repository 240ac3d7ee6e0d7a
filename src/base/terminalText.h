// Terminal output: the colour sequences of the report and the printing of
// text received from the service with its control characters neutralised.
#ifndef FLOCKSCOPE_BASE_TERMINAL_TEXT_H_
#define FLOCKSCOPE_BASE_TERMINAL_TEXT_H_

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace flockscope {

inline constexpr std::string_view kCyan = "\033[36;1m";
inline constexpr std::string_view kRed = "\033[31;1m";
inline constexpr std::string_view kGreen = "\033[32;1m";
inline constexpr std::string_view kReset = "\033[0m";
// Carriage return, then erase to the end of the line: removes a progress line.
inline constexpr std::string_view kEraseLine = "\r\033[K";

// The colour sequences as the output uses them: all four, or (without
// colour) none.
struct Palette {
  std::string_view cyan, red, green, reset;
};
inline constexpr Palette kColors = {kCyan, kRed, kGreen, kReset};
inline constexpr Palette kNoColors = {};

// Where the program writes: the report on `out`, failures and the fetch
// progress on `err`. Decided once at start and handed down.
struct Console {
  std::ostream& out;
  std::ostream& err;
  bool progress = false;  // `err` is a terminal: show a progress line while fetching
  Palette palette = kColors;
  // What `out` writes to, as failures name it.
  std::string out_name = "standard output";
  // Called once a run's whole output is on `out` and flushed (every account
  // written), when set: its failure is the run's (the file of -o is put in
  // place here).
  std::function<std::optional<Failure>()> complete{};
};

// Flushes `out`, the program's standard output (or the file `name`). When
// anything written to it could not be written, at this flush or before,
// returns the kSystem failure "write <name>: <reason>", the reason read from
// errno as the failed write left it. Nothing more is fetched or read once
// this failed.
std::optional<Failure> flushOutput(std::ostream& out, std::string_view name = "standard output");

// Returns `text` with every control character that could act on a terminal
// written out visibly: bytes 0x00-0x08, 0x0B-0x1F and 0x7F as "\xHH", the C1
// code points U+0080-U+009F (UTF-8 "\xC2\x80".."\xC2\x9F") as "\u00HH", both
// with lowercase hex digits. Tab and line feed are kept. Other bytes, invalid
// UTF-8 included, are copied unchanged.
std::string escapeServiceText(std::string_view text);

// The bidirectional embedding, override and isolate controls U+202A-U+202E
// and U+2066-U+2069: invisible, they reorder the text that follows them.
constexpr bool isBidiControl(char32_t c) {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The zero-width characters U+200B-U+200D, U+2060 and U+FEFF: invisible,
// they make different names look the same.
constexpr bool isZeroWidth(char32_t c) {
  return (c >= 0x200b && c <= 0x200d) || c == 0x2060 || c == 0xfeff;
}

// Returns `text` with every bidirectional control and zero-width character
// (isBidiControl, isZeroWidth) written out visibly as "\uHHHH" with
// lowercase hex digits, as escapeServiceText writes the C1 controls. Every
// other byte, backslashes and invalid UTF-8 included, is copied unchanged.
std::string escapeInvisibleText(std::string_view text);

// Writes escapeServiceText(text) to `out`, without copying when nothing needs
// escaping. Every piece of service text that reaches the screen goes through
// this function.
void writeServiceText(std::ostream& out, std::string_view text);

// The one way a failure reaches the user: the line "error: <message>" on
// `err` (the message escaped as service text), flushed.
void printError(std::ostream& err, const Failure& failure);

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_TERMINAL_TEXT_H_
