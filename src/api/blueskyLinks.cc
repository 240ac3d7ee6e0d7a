/*
 * Checks account names, converts between TID keys and numbers, and builds web addresses from both.
 * The two link functions are handed out as a PostLinks table and check the name themselves,
 * returning an empty string instead of an address for a name that is neither handle nor DID.
 */
#include "api/blueskyLinks.h"

#include <algorithm>

namespace flockscope {
namespace {

// A character's position is its 5-bit value. The alphabet is in ASCII order, so keys of equal
// length sort as their numbers do.
constexpr std::string_view kTidAlphabet = "234567abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kTidLength = 13;

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isHandleLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  return std::ranges::all_of(
      label, [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-'; });
}

std::string accountLink(std::string_view name) {
  return isBlueskyName(name) ? "https://bsky.app/profile/" + std::string(name) : std::string();
}

std::string postLink(std::string_view name, std::int64_t id) {
  // tidText() turns a negative id into 0, which would give the address of a different post.
  if (!isBlueskyName(name) || id < 0) return {};
  return accountLink(name) + "/post/" + tidText(id);
}

}  // namespace

bool isBlueskyHandle(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t labels = 0;
  std::string_view last;
  for (std::string_view rest = name;;) {
    std::size_t dot = rest.find('.');
    last = rest.substr(0, dot);
    // An empty label is refused here, so "a..b" and a trailing dot fail, and `last` has a first
    // character to test after the loop.
    if (!isHandleLabel(last)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return labels >= 2 && isAsciiLetter(last.front());
}

bool isBlueskyDid(std::string_view name) {
  if (!name.starts_with("did:") || name.size() > 2048) return false;
  std::string_view rest = name.substr(4);
  std::size_t colon = rest.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  if (!std::ranges::all_of(rest.substr(0, colon), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return false;
  }
  std::string_view id = rest.substr(colon + 1);
  if (id.empty() || id.back() == ':' || id.back() == '%') return false;
  return std::ranges::all_of(id, [](char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '.' || c == '_' || c == ':' || c == '%' ||
           c == '-';
  });
}

std::optional<std::int64_t> tidValue(std::string_view key) {
  if (key.size() != kTidLength) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    std::size_t digit = kTidAlphabet.find(key[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    // The first character carries the top 4 of 64 bits: it is one of the
    // first 16 of the alphabet.
    if (i == 0 && digit >= 16) return std::nullopt;
    // A key of eleven "2", then "3" and "a", ends in digits 1 and 6: 1 * 32 + 6 = 38. tidText()
    // takes 38 apart the same way, from the last character back.
    value = value << 5 | digit;
  }
  // The top bit of a TID is 0.
  if (value >> 63 != 0) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::string tidText(std::int64_t value) {
  std::string text(kTidLength, '2');
  auto bits = static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
  for (std::size_t i = kTidLength; i-- > 0;) {
    text[i] = kTidAlphabet[bits & 31];
    bits >>= 5;
  }
  return text;
}

const PostLinks& blueskyLinks() {
  static constexpr PostLinks kLinks{&accountLink, &postLink};
  return kLinks;
}

}  // namespace flockscope
