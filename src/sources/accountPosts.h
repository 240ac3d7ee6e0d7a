// AccountPosts: the posts of one account as read from saved data (an account
// archive, a file of saved statuses) instead of the service.
#ifndef FLOCKSCOPE_SOURCES_ACCOUNT_POSTS_H_
#define FLOCKSCOPE_SOURCES_ACCOUNT_POSTS_H_

#include <string>
#include <vector>

#include "model/tweet.h"

namespace flockscope {

struct AccountPosts {
  std::string screen_name;    // as the saved data spells it
  std::vector<Tweet> tweets;  // newest first by id, each id once
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_ACCOUNT_POSTS_H_
