#include "model/network.h"

#include "base/lineReader.h"

namespace flockscope {

Service networkOfName(std::string_view name_as_typed) {
  std::string_view name = trimWhiteSpace(name_as_typed);
  if (name.starts_with('@')) name.remove_prefix(1);
  // "@@jack" stays the X name "@jack": a Mastodon name has a user before its "@".
  if (std::size_t at = name.find('@'); at != std::string_view::npos && at != 0) {
    return Service::kMastodon;
  }
  if (name.starts_with("did:") || name.find('.') != std::string_view::npos) {
    return Service::kBluesky;
  }
  return Service::kX;
}

}  // namespace flockscope
