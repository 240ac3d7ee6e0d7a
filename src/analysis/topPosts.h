// The account's most liked posts: of the posts that are not reposts and carry
// counts, the most liked, then the most reposted, then the newest.
#ifndef FLOCKSCOPE_ANALYSIS_TOP_POSTS_H_
#define FLOCKSCOPE_ANALYSIS_TOP_POSTS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/postTime.h"
#include "model/tweet.h"

namespace flockscope {

inline constexpr std::size_t kListedTopPosts = 5;

struct TopPost {
  std::int64_t id = 0;
  std::string created_at;
  std::string text;
  std::optional<std::int64_t> likes;
  std::optional<std::int64_t> reposts;
  std::optional<std::chrono::sys_seconds> time;  // when it was posted, if known
  std::string local_time;  // its time in the report's zone (localTimeText), else created_at
  std::optional<std::chrono::sys_seconds> counts_read_at;  // when its counts were read, if known
  std::string counts_read_local;  // counts_read_at in the report's zone, else empty
  std::string url;                // the post's own address, where its network gives one

  bool operator==(const TopPost&) const = default;
};

// The top posts of posts counted one at a time, newest first: only the few
// that may still be listed are kept.
class TopPostCounter {
 public:
  // Keeps `tweet` when it is not a repost, carries counts and ranks among
  // the best so far.
  void add(const Tweet& tweet);
  // At most kListedTopPosts posts, best first, their local_time and
  // counts_read_local in `zone`.
  // A post with neither count is not ranked; one with a single count ranks
  // as if the other were below 0; of equal ranks the one added first first.
  std::vector<TopPost> finish(const TimeZone& zone) const;

 private:
  std::vector<TopPost> best_;  // best first
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_TOP_POSTS_H_
