// ASCII rules of texts: letter case, by which names (screen names, usernames)
// are compared without regard to case, whatever the locale, and hexadecimal
// digits. Bytes outside A-Z are left as they are.
#ifndef FLOCKSCOPE_BASE_ASCII_H_
#define FLOCKSCOPE_BASE_ASCII_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace flockscope {

constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z turned into a-z.
inline std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lowerAscii(c);
  return lower;
}

// The same, into `out` (whose storage is reused).
inline void lowerAsciiInto(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out) c = lowerAscii(c);
}

// Whether `a` and `b` differ at most in the ASCII case of their letters.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Whether `text` begins with `prefix`, which is lower case, ignoring the case of `text`.
constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The indices of `names` that are the first of their name, ignoring ASCII
// case, in order.
inline std::vector<std::size_t> firstOfEachName(const std::vector<std::string>& names) {
  std::unordered_set<std::string> seen;
  std::vector<std::size_t> first;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (seen.insert(lowerAscii(names[i])).second) first.push_back(i);
  }
  return first;
}

enum class HexCase : bool { kLower, kUpper };

// Appends the two hexadecimal digits of `byte`.
inline void appendHex(std::string& out, unsigned char byte, HexCase letters = HexCase::kLower) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0xf];
}

// Appends `byte` percent-encoded: "%" and its two digits, upper case.
inline void appendPercentEncoded(std::string& out, unsigned char byte) {
  out += '%';
  appendHex(out, byte, HexCase::kUpper);
}

// Whether the UTF-8 of `text` at `at` is a C1 control character, U+0080 to
// U+009F (the bytes C2 80 to C2 9F).
constexpr bool isC1At(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && text[at] == '\xC2' &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9f;
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_ASCII_H_
