// The seam between the fetch driver and a live source of timeline pages: a
// page knows the request that follows it, and the source alone knows how
// that request is made and how its answer is read, and what else a run of
// it needs: a preparation of the run's names, the user ids it learns, and
// how far a report of its pages reaches.
#ifndef FLOCKSCOPE_API_PAGE_CLIENT_H_
#define FLOCKSCOPE_API_PAGE_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "model/tweet.h"

namespace flockscope {

// Where the next page of a timeline starts, as the page before said.
struct PageCursor {
  std::int64_t max_id = 0;  // ask for statuses up to this id (0: from the newest)
  std::string token;        // or continue after this token
};

// One decoded answer: its statuses in the order sent, and the cursor of the
// page after it; none when the source says the timeline ends here.
struct TimelinePage {
  std::vector<Tweet> tweets;
  std::optional<PageCursor> next;
  // Without `next`: the answer itself said that nothing follows (a version
  // 1.1 empty page; a version 2 page of posts or a meta without
  // next_token), rather than saying nothing at all (a version 2 answer of
  // 204, null, or without posts and meta).
  bool says_nothing_follows = false;
};

// The request for one page of an account's timeline.
struct PageRequest {
  std::string account;  // the screen name
  PageCursor cursor;    // {} for the newest page
  bool full_text = false;
  std::int64_t since_id = 0;  // only statuses above this id (0: no lower bound)
  // Only the statuses posted from `start_time` to `end_time`, both included
  // (seconds since the Unix epoch), each unset without that bound; a source
  // that cannot bound by time (version 1.1) asks for all of them.
  std::optional<std::int64_t> start_time{};
  std::optional<std::int64_t> end_time{};
};

// A page that ended, named by the tag its request was started with.
struct TaggedPage {
  std::uint64_t tag;
  Result<TimelinePage> page;
};

// How far one account's collection goes.
struct FetchLimits {
  int requests = 0;                                              // pages asked for at most
  std::size_t tweets = std::numeric_limits<std::size_t>::max();  // statuses kept at most
};

class PageClient {
 public:
  virtual ~PageClient() = default;

  // What a collection of `pages` pages asks for at most.
  virtual FetchLimits limitsFor(int pages) const = 0;

  // What a collection of `pages` pages of `account` asks for at most: by
  // default limitsFor(pages); a client of several networks, its network's.
  virtual FetchLimits limitsOf(std::string_view /*account*/, int pages) const {
    return limitsFor(pages);
  }

  // The posts a collection of `pages` pages gathers at most from a long
  // timeline, and so how many of an account's newest stored posts a report
  // of this source covers. By default pages of 200 posts that do not
  // overlap: pages × 200.
  virtual std::size_t reportDepth(int pages) const {
    return pages <= 0 ? 0 : static_cast<std::size_t>(pages) * 200;
  }

  // Readies the source for a run of `names`, before any of their pages is
  // asked for; nothing by default. Sends only what the names need before
  // their timelines, and waits for it.
  virtual void prepare(const std::vector<std::string>& /*names*/) {}

  // Whether the source bounds its pages by time (PageRequest::start_time
  // and end_time); by default it does not.
  virtual bool boundsByTime() const { return false; }

  // The user id of the account `name`, where the source knows it (any
  // ASCII case); 0 where it does not, the default.
  virtual std::int64_t userId(std::string_view /*name*/) const { return 0; }

  // Signs and starts `request`, to run alongside the others; its page comes
  // from nextPage() under `tag`. A request that cannot be made is not
  // started: its failure is given back at once.
  virtual std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) = 0;

  // The next started request to end, with its page decoded: a kRateLimited
  // failure for a rate-limited answer, kNotProcessed for a request the
  // server did not process. Nothing when `timeout` passes first, or at once
  // when no request is under way.
  virtual std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds> timeout) = 0;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_PAGE_CLIENT_H_
