// How far back the store holds an account's posts without a gap, and what a
// live run fetches to fill what it lacks: pure rules over intervals of post
// ids (doc/store-layout.md tells how fetches and coverage fit together).
#ifndef FLOCKSCOPE_STORE_COVERAGE_H_
#define FLOCKSCOPE_STORE_COVERAGE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/memberSets.h"
#include "model/tweet.h"

namespace flockscope {

// Post ids from low to high, both included, all of whose posts are stored.
struct IdInterval {
  std::int64_t low = 0;
  std::int64_t high = 0;
  bool operator==(const IdInterval&) const = default;
};

// Where one stored page lies in the fetch that read it.
struct PageSpan {
  std::int64_t max_id = 0;     // the page's max_id; 0: the first page, from the newest
  std::int64_t since_id = 0;   // the fetch's since_id; 0: none
  bool reached_since = false;  // the service said that no post lies between
                               // the page and since_id (or the timeline ended)
  bool full_text = false;      // the form the page's texts were read in
  // The member sets the page's source gives of every post: its coverage
  // widens only theirs.
  MemberSets members = MemberSets::all();
};

// The posting times a run wants, in seconds since the Unix epoch, both
// included; an unset end has no bound.
struct PostPeriod {
  std::optional<std::int64_t> first_second{};
  std::optional<std::int64_t> last_second{};
  bool bounded() const { return first_second || last_second; }
};

// One stretch of a timeline to fetch, newest first: the posts whose id is
// above since_id (0: no lower bound) and at most max_id (0: no upper bound).
struct FetchRange {
  std::int64_t since_id = 0;
  std::int64_t max_id = 0;
  bool operator==(const FetchRange&) const = default;
};

// What a live run of an account fetches, in this order: the posts newer
// than the cover, then the gaps, newest first (see fetchPlanOf).
struct FetchPlan {
  FetchRange newer;
  std::vector<FetchRange> gaps;
  bool operator==(const FetchPlan&) const = default;
};

// The ids a page of `posts` stored with `span` covers: from its lowest id in
// the range asked for (since_id + 1 when it reached since_id) to max_id (0:
// its highest in range); none when that says no interval.
std::optional<IdInterval> pageCover(const PageSpan& span, std::span<const Tweet> posts);

// The ids that both `a` and `b` cover, each highest first, disjoint and not
// touching, as the result is.
std::vector<IdInterval> commonCover(std::span<const IdInterval> a, std::span<const IdInterval> b);

// The plan over `cover` (highest first): the posts above it, then each gap
// below an interval that lies above `wanted_low`, the lowest id of the posts
// the run wants (none: fewer are stored); the last gap may reach down to id 1.
FetchPlan fetchPlanOf(std::span<const IdInterval> cover, std::optional<std::int64_t> wanted_low);

}  // namespace flockscope

#endif  // FLOCKSCOPE_STORE_COVERAGE_H_
