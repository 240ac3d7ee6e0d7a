// The addresses of X's accounts and posts.
#ifndef FLOCKSCOPE_API_X_LINKS_H_
#define FLOCKSCOPE_API_X_LINKS_H_

#include <string_view>

#include "model/links.h"

namespace flockscope {

// Whether `name` is a screen name the service could have (1 to 50 letters,
// digits and underscores), and so a safe part of an address.
bool isScreenName(std::string_view name);

// "https://x.com/NAME" and "https://x.com/NAME/status/ID", for a NAME that
// isScreenName.
const PostLinks& xLinks();

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_X_LINKS_H_
