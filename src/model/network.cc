#include "model/network.h"

#include "base/lineReader.h"

namespace flockscope {

Service networkOfName(std::string_view name_as_typed) {
  std::string_view name = trimWhiteSpace(name_as_typed);
  if (name.starts_with('@')) name.remove_prefix(1);
  // "user@server": something on either side of the "@".
  const std::size_t at = name.find('@');
  if (at != std::string_view::npos && at != 0 && at + 1 != name.size()) {
    return Service::kMastodon;
  }
  if (name.starts_with("did:") || name.find('.') != std::string_view::npos) {
    return Service::kBluesky;
  }
  return Service::kX;
}

}  // namespace flockscope
