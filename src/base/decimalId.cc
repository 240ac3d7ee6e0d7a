/*
 * Checks for digits alone before std::from_chars reads the text, because from_chars by itself
 * would accept a leading minus sign.
 */
#include "base/decimalId.h"

#include <charconv>

namespace flockscope {

bool isDecimalDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::int64_t> parseDecimalId(std::string_view text) {
  if (!isDecimalDigits(text)) return std::nullopt;
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Digits alone can still exceed int64: 9223372036854775808 ends here.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace flockscope
