#include "analysis/topPosts.h"

#include <algorithm>
#include <tuple>

namespace flockscope {
namespace {

auto rankOf(const Tweet& tweet) {
  return std::make_tuple(tweet.likes.value_or(-1), tweet.reposts.value_or(-1), tweet.id);
}

}  // namespace

std::vector<TopPost> analyzeTopPosts(const std::vector<Tweet>& tweets) {
  // The best so far, best first; a post enters only when it beats the last.
  std::vector<const Tweet*> best;
  for (const Tweet& tweet : tweets) {
    if (tweet.kind == PostKind::kRetweet || (!tweet.likes && !tweet.reposts)) continue;
    if (best.size() == kListedTopPosts && !(rankOf(tweet) > rankOf(*best.back()))) continue;
    auto at = std::find_if(best.begin(), best.end(),
                           [&](const Tweet* listed) { return rankOf(tweet) > rankOf(*listed); });
    best.insert(at, &tweet);
    if (best.size() > kListedTopPosts) best.pop_back();
  }
  std::vector<TopPost> top;
  top.reserve(best.size());
  for (const Tweet* tweet : best) {
    top.push_back({tweet->id, createdAtText(*tweet), tweet->text, tweet->likes, tweet->reposts});
  }
  return top;
}

}  // namespace flockscope
