/*
 * Searches a reply's headers front to back, and the view it returns points into that reply, so it
 * must not outlive it.
 */
#include "api/transport.h"

#include <algorithm>
#include <cctype>

namespace flockscope {

std::optional<std::string_view> HttpReply::header(std::string_view name) const {
  auto same = [](char a, char b) {
    // std::tolower is undefined for negative values, hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  for (const auto& [key, value] : headers) {
    if (std::ranges::equal(key, name, same)) return value;
  }
  return std::nullopt;
}

}  // namespace flockscope
