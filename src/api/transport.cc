/*
 * Looks up a reply header by linear search; the view points into the reply's own headers.
 */
#include "api/transport.h"

#include "base/ascii.h"

namespace flockscope {

std::optional<std::string_view> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace flockscope
