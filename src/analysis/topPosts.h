// The account's most liked posts: of the posts that are not reposts and carry
// counts, the most liked, then the most reposted, then the newest.
#ifndef FLOCKSCOPE_ANALYSIS_TOP_POSTS_H_
#define FLOCKSCOPE_ANALYSIS_TOP_POSTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/tweet.h"

namespace flockscope {

inline constexpr std::size_t kListedTopPosts = 5;

struct TopPost {
  std::int64_t id = 0;
  std::string created_at;
  std::string text;
  std::optional<std::int64_t> likes;
  std::optional<std::int64_t> reposts;

  bool operator==(const TopPost&) const = default;
};

// At most kListedTopPosts posts, best first. A post with neither count is
// not ranked; one with a single count ranks as if the other were below 0.
std::vector<TopPost> analyzeTopPosts(const std::vector<Tweet>& tweets);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_TOP_POSTS_H_
