/*
 * Reads raw lines and trims them as two separate steps: readLine() keeps the line end, and
 * trimWhiteSpace() returns a view into the caller's text, which must outlive it. Trimming decodes
 * one character at a time from either end and stops at the first that is not white space or not
 * well-formed.
 */
#include "base/lineReader.h"

#include <cstddef>
#include <cstdint>

namespace flockscope {
namespace {

bool isWhiteSpace(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

// Decodes the well-formed UTF-8 sequence of `len` bytes at `p`; returns
// 0xFFFFFFFF for anything else. Every white-space character is at most three
// bytes long, so longer sequences never need decoding.
std::uint32_t decode(const unsigned char* p, std::size_t len) {
  constexpr std::uint32_t kInvalid = 0xffffffff;
  auto cont = [&](std::size_t i) { return (p[i] & 0xc0) == 0x80; };
  if (len == 1 && p[0] < 0x80) return p[0];
  if (len == 2 && (p[0] & 0xe0) == 0xc0 && cont(1)) {
    std::uint32_t cp = (std::uint32_t{p[0]} & 0x1f) << 6 | (p[1] & 0x3f);
    // Refuses overlong forms: the bytes C0 A0 would otherwise decode to 0x20 and be trimmed as a
    // blank.
    return cp >= 0x80 ? cp : kInvalid;
  }
  if (len == 3 && (p[0] & 0xf0) == 0xe0 && cont(1) && cont(2)) {
    std::uint32_t cp =
        (std::uint32_t{p[0]} & 0x0f) << 12 | (std::uint32_t{p[1]} & 0x3f) << 6 | (p[2] & 0x3f);
    return cp >= 0x800 ? cp : kInvalid;
  }
  return kInvalid;
}

std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  return 0;  // continuation byte, four-byte lead or invalid: not white space
}

}  // namespace

std::optional<std::string> LineReader::readLine() {
  prompts_.flush();
  if (prompts_.fail()) return std::nullopt;
  std::string line;
  if (!std::getline(in_, line)) {
    if (line.empty()) return std::nullopt;
    return line;
  }
  // getline drops the "\n", and sets eof only when input ended before one, so an empty line
  // returns as "\n" and an unfinished last line stays without it.
  if (!in_.eof()) line += '\n';
  return line;
}

std::string_view trimWhiteSpace(std::string_view text) {
  auto bytes = [&] { return reinterpret_cast<const unsigned char*>(text.data()); };
  while (!text.empty()) {
    std::size_t len = sequenceLength(bytes()[0]);
    if (len == 0 || len > text.size() || !isWhiteSpace(decode(bytes(), len))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Steps back over at most two continuation bytes to find the lead: E3 80 80 (U+3000) gives a
    // length of 3. At the end of a four-byte character it stops on a continuation byte, which
    // decode() refuses, so the character is kept.
    while (start > 0 && text.size() - start < 3 && (bytes()[start] & 0xc0) == 0x80) {
      --start;
    }
    std::size_t len = text.size() - start;
    if (!isWhiteSpace(decode(bytes() + start, len))) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace flockscope
