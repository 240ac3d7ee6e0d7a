#include "store/coverage.h"

#include <algorithm>
#include <limits>

namespace flockscope {

std::optional<IdInterval> pageCover(const PageSpan& span, std::span<const Tweet> posts) {
  // Only the posts in the range asked for say what the service holds there.
  std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
  std::int64_t highest = 0;
  for (const Tweet& post : posts) {
    if (post.id != 0 && post.id > span.since_id && (span.max_id == 0 || post.id <= span.max_id)) {
      lowest = std::min(lowest, post.id);
      highest = std::max(highest, post.id);
    }
  }
  // 0: nothing says where it ends.
  const std::int64_t high = span.max_id != 0 ? span.max_id : highest;
  const std::int64_t low = span.reached_since ? span.since_id + 1 : highest != 0 ? lowest : 0;
  if (high == 0 || low < 1 || low > high) return std::nullopt;
  return IdInterval{low, high};
}

std::vector<IdInterval> commonCover(std::span<const IdInterval> a, std::span<const IdInterval> b) {
  std::vector<IdInterval> common;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const std::int64_t high = std::min(a[i].high, b[j].high);
    const std::int64_t low = std::max(a[i].low, b[j].low);
    if (low <= high) common.push_back({low, high});
    // The one that reaches lower may still meet the other's next interval.
    if (a[i].low >= b[j].low) {
      ++i;
    } else {
      ++j;
    }
  }
  return common;
}

FetchPlan fetchPlanOf(std::span<const IdInterval> cover, std::optional<std::int64_t> wanted_low) {
  FetchPlan plan;
  if (cover.empty()) return plan;
  plan.newer.since_id = cover.front().high;
  for (std::size_t i = 0; i < cover.size(); ++i) {
    const IdInterval& interval = cover[i];
    // The wanted posts lie above this interval's bottom: the gaps below do
    // not matter to them.
    if (wanted_low && *wanted_low >= interval.low) break;
    if (i + 1 < cover.size()) {
      plan.gaps.push_back({.since_id = cover[i + 1].high, .max_id = interval.low - 1});
    } else if (interval.low > 1) {
      plan.gaps.push_back({.since_id = 0, .max_id = interval.low - 1});
    }
  }
  return plan;
}

}  // namespace flockscope
