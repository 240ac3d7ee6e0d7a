/*
 * Joins addresses from plain text once the name has passed isScreenName; a refused name gives an
 * empty string in place of an address.
 */
#include "api/xLinks.h"

#include <algorithm>
#include <string>

namespace flockscope {
namespace {

std::string accountLink(std::string_view name) {
  return isScreenName(name) ? "https://x.com/" + std::string(name) : std::string();
}

std::string postLink(std::string_view name, std::int64_t id) {
  return isScreenName(name) ? accountLink(name) + "/status/" + std::to_string(id) : std::string();
}

}  // namespace

bool isScreenName(std::string_view name) {
  if (name.empty() || name.size() > 50) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

const PostLinks& xLinks() {
  // Static storage keeps the returned reference valid after the call, for every caller alike.
  static constexpr PostLinks kLinks{&accountLink, &postLink};
  return kLinks;
}

}  // namespace flockscope
