// The fetch driver: the paging rules of one account's collection
// (TimelineCollection), and getTweets, which collects the timelines of one
// or more accounts side by side from a PageClient and hands them on in
// order to a FetchObserver.
#ifndef FLOCKSCOPE_FETCH_TIMELINE_FETCH_H_
#define FLOCKSCOPE_FETCH_TIMELINE_FETCH_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/pageClient.h"
#include "base/clock.h"
#include "base/failure.h"
#include "base/settings.h"
#include "fetch/resendPolicy.h"
#include "model/tweet.h"

namespace flockscope {

// Accounts fetched side by side at most, counted from the first one that is
// not yet handed on; it bounds what is held waiting to be written.
inline constexpr std::size_t kAccountsAtOnce = 16;
// What the accounts not yet handed on may hold before any but the first of
// them sends another request: their statuses collected so far (or, of those
// whose posts go to a sink as they arrive, roughly what the sinks and the
// ids seen hold), and a whole answer body for each request under way. The
// first one is never held back, so a fetch of many accounts costs about this
// much more memory than one of a single account.
inline constexpr std::size_t kHeldBytesBudget = 64u << 20;

// What a collection gathered: the statuses, newest first (none when they
// went to a PostSink as they arrived), and the failed exchange that ended
// it, if one did.
struct FetchedTimeline {
  std::vector<Tweet> tweets;
  std::optional<Failure> failure;
};

// Where a collection's posts go as its pages arrive, instead of being held
// until it is finished.
class PostSink {
 public:
  virtual ~PostSink() = default;
  // The posts of the next page that the collection keeps (duplicates
  // dropped, within its depth, counts marked read), newest first.
  virtual void addPosts(std::span<const Tweet> posts) = 0;
  // What the sink holds in memory, roughly.
  virtual std::size_t heldBytes() const = 0;
};

// The paging rules of one account's collection, apart from how its requests
// are sent: up to the source's limits; each request after the first
// continues at the cursor of the page before. A status whose non-zero id was
// already collected is not added again; an empty page, a page that adds
// nothing, one after which the source has no more, one that holds a post
// older than the options' first_second (its posts are kept), or a failed
// exchange ends the collection. Every request carries the options' period
// (PageRequest::start_time and end_time).
class TimelineCollection {
 public:
  TimelineCollection(std::string account, const FetchOptions& options, FetchLimits limits);

  bool done() const { return done_; }
  // Pages taken so far; the next page is this one plus 1.
  int pagesTaken() const { return pages_; }
  // What the statuses collected so far hold in memory, about; with a sink,
  // what the sink and the ids seen hold, roughly.
  std::size_t bytes() const;
  // The posts kept of each later page go to `sink` (which outlives the
  // collection) instead of being held; none: held until finish().
  void sendPostsTo(PostSink* sink) { sink_ = sink; }
  // The request of the next page; requires !done().
  PageRequest nextRequest() const;
  // When `failure` of the next page is a rate limit that may be waited for
  // (the options allow it, the page was not asked for again yet, and the
  // limit resets at most kLongestRateLimitWait seconds after `now`): the
  // time to ask again, one second past the reset. The page then stays next.
  std::optional<std::int64_t> retryTime(const Failure& failure, std::int64_t now);
  // Takes the answer to nextRequest().
  void addPage(Result<TimelinePage> page);
  FetchedTimeline finish() &&;

 private:
  std::string account_;
  FetchOptions options_;
  FetchLimits limits_;
  bool retried_ = false;  // the next page was already asked for again
  int pages_ = 0;
  PageCursor cursor_;
  bool done_;
  std::vector<Tweet> tweets_;  // without a sink
  PostSink* sink_ = nullptr;
  std::size_t kept_ = 0;  // posts kept, held or given to the sink
  std::size_t bytes_ = 0;
  std::unordered_set<std::int64_t> seen_;
  std::optional<Failure> failure_;
};

// Where the driver stands, for a progress line.
struct FetchProgress {
  std::size_t accounts = 0;        // in all
  std::size_t done = 0;            // finished
  std::size_t waiting = 0;         // waiting for a rate limit to reset
  std::int64_t soonest_retry = 0;  // when the first of those is asked again (seconds), if any
  std::int64_t now = 0;            // seconds since the Unix epoch
};

// What the driver tells its caller as it goes.
class FetchObserver {
 public:
  virtual ~FetchObserver() = default;
  // Whether progress() is wanted at least once a second while accounts wait.
  virtual bool wantsProgressEachSecond() const { return false; }
  // Before the request for page `page` (from 1) of account `index` is sent.
  virtual void pageStarted(std::size_t /*index*/, int /*page*/) {}
  // Account `index` was rate-limited by `failure` and is asked again at
  // `until` (seconds since the Unix epoch).
  virtual void waiting(std::size_t /*index*/, std::int64_t /*until*/) {}
  // After each step of the fetch.
  virtual void progress(const FetchProgress& /*progress*/) {}
  // Whether the posts of each account go to sinkOf() as its pages arrive,
  // rather than to finished().
  virtual bool takesPostsAsRead() const { return false; }
  // Where the posts of account `index` go, asked before its first page when
  // takesPostsAsRead(); what an account's sink was given before it is asked
  // again is forgotten. The sink lives until the account is finished.
  virtual PostSink* sinkOf(std::size_t /*index*/) { return nullptr; }
  // Account `index` is finished; accounts are handed on in order. A failure
  // stops the fetch.
  virtual std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) = 0;
};

// Gives each of `posts` that carries counts and no time they were read the
// time of `clock` (whole seconds): a live page's counts are read now.
void markCountsRead(std::vector<Tweet>& posts, Clock& clock);

// Fetches the timelines of `accounts` from `client`, each by the rules of
// TimelineCollection: the pages of one account one after the other,
// accounts side by side, at most kAccountsAtOnce of them from the first
// that is not yet handed on, within kHeldBytesBudget. A rate-limited page is asked for again at the
// time retryTime() gives, on `clock`; a request the server did not process
// is sent again up to kMaxResends times, after the pauses of ResendPolicy,
// and such refusals narrow the requests side by side to what the server
// serves (see ResendPolicy). Returns the failure that stopped it, when the
// observer gave one.
std::optional<Failure> getTweets(PageClient& client, Clock& clock,
                                 const std::vector<std::string>& accounts,
                                 const FetchOptions& options, FetchObserver& observer);

}  // namespace flockscope

#endif  // FLOCKSCOPE_FETCH_TIMELINE_FETCH_H_
