/*
 * Keeps a short list of the best posts while posts are added, then fills in local times on a copy
 * of it, so that finish can be called again with another zone or between adds. best_ is kept
 * sorted, and add leaves it no longer than kListedTopPosts.
 */
#include "analysis/topPosts.h"

#include <algorithm>
#include <tuple>

namespace flockscope {
namespace {

auto rankOf(const TopPost& post) {
  // Compared left to right, larger is better: 5 likes without a repost count give (5, -1, id) and
  // rank below 5 likes with 0 reposts.
  return std::make_tuple(post.likes.value_or(-1), post.reposts.value_or(-1), post.id);
}

auto rankOf(const Tweet& tweet) {
  return std::make_tuple(tweet.likes.value_or(-1), tweet.reposts.value_or(-1), tweet.id);
}

}  // namespace

void TopPostCounter::add(const Tweet& tweet) {
  // A post enters only when it beats the last of the best so far.
  if (tweet.kind == PostKind::kRetweet || (!tweet.likes && !tweet.reposts)) return;
  if (best_.size() == kListedTopPosts && !(rankOf(tweet) > rankOf(best_.back()))) return;
  // When no listed post is beaten this is the end, which happens only while the list is short.
  auto at = std::find_if(best_.begin(), best_.end(),
                         [&](const TopPost& listed) { return rankOf(tweet) > rankOf(listed); });
  best_.insert(at, TopPost{tweet.id,
                           createdAtText(tweet),
                           tweet.text,
                           tweet.likes,
                           tweet.reposts,
                           tweet.time,
                           {},
                           tweet.counts_read_at,
                           {},
                           tweet.url});
  if (best_.size() > kListedTopPosts) best_.pop_back();
}

std::vector<TopPost> TopPostCounter::finish(const TimeZone& zone) const {
  std::vector<TopPost> top = best_;
  for (TopPost& post : top) {
    post.local_time = post.time ? localTimeText(*post.time, zone, true) : post.created_at;
    if (post.counts_read_at)
      post.counts_read_local = localTimeText(*post.counts_read_at, zone, true);
  }
  return top;
}

}  // namespace flockscope
