// One analysis run: collecting a user's timeline and printing its report.
#ifndef FLOCKSCOPE_GET_USER_TWEETS_H_
#define FLOCKSCOPE_GET_USER_TWEETS_H_

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/timeline.h"
#include "api/twitterClient.h"
#include "failure.h"
#include "lineReader.h"
#include "report.h"
#include "terminalText.h"

namespace flockscope {

// Pages of 200 statuses that one analysis run fetches unless told otherwise.
inline constexpr int kPageLimit = 3;
// A rate-limited page is waited for only when its limit resets this soon.
inline constexpr std::int64_t kLongestRateLimitWait = 16 * 60;

// How the timeline of an account is collected.
struct FetchOptions {
  int pages = kPageLimit;
  bool full_text = false;           // ask for and read the untruncated texts
  bool wait_on_rate_limit = false;  // wait for a rate limit to reset, then ask again once
};

// What a collection gathered: the statuses, newest first, and the failed
// exchange that ended it, if one did.
struct FetchedTimeline {
  std::vector<Tweet> tweets;
  std::optional<Failure> failure;
};

// The paging rules of one account's collection, apart from how its requests
// are sent: up to `options.pages` pages of 200; each request after the first
// carries as max_id the id of the last record of the page before. A status
// whose non-zero id was already collected is not added again; an empty page,
// one that adds nothing, or a failed exchange ends the collection.
class TimelineCollection {
 public:
  TimelineCollection(std::string username, const FetchOptions& options);

  bool done() const { return done_; }
  // Pages taken so far; the next page is this one plus 1.
  int pagesTaken() const { return pages_; }
  // The query of the next page; requires !done().
  TimelineQuery nextQuery() const;
  // When `failure` of the next page is a rate limit that may be waited for
  // (the options allow it, the page was not asked for again yet, and the
  // limit resets at most kLongestRateLimitWait seconds after `now`): the
  // time to ask again, one second past the reset. The page then stays next.
  std::optional<std::int64_t> retryTime(const Failure& failure, std::int64_t now);
  // Takes the answer to nextQuery().
  void addPage(Result<std::vector<Tweet>> page);
  FetchedTimeline finish() &&;

 private:
  std::string username_;
  FetchOptions options_;
  bool retried_ = false;  // the next page was already asked for again
  int pages_ = 0;
  std::int64_t maxid_ = 0;
  bool done_;
  std::vector<Tweet> tweets_;
  std::unordered_set<std::int64_t> seen_;
  std::optional<Failure> failure_;
};

// What a collection tells its caller; each may be left empty.
struct FetchHooks {
  // Before each request, with the page number (from 1) and the page limit.
  std::function<void(int page, int pages)> before_page;
  // When a rate-limited page may be asked for again (see
  // TimelineCollection::retryTime): waits until that time, in seconds since
  // the Unix epoch. Without it the page fails.
  std::function<void(std::int64_t until)> wait_until;
};

// Collects the pages of `username` by the rules of TimelineCollection, one
// request after the other. Prints nothing.
FetchedTimeline getTweets(TwitterClient& client, const std::string& username,
                          const FetchOptions& options, const FetchHooks& hooks = {});

// The text report of `report`, from the word heading to the closing line.
void printReport(const Report& report, std::string_view username, const Palette& palette,
                 std::ostream& out);

// The first lines of an account's analysis: the echo of the name and the
// separator.
void printEcho(std::string_view username, const Palette& palette, std::ostream& out);

// The "error: " line of a failed collection.
void printFailure(const Failure& failure, std::ostream& err);

// The line saying that a rate-limited account waits until `until`.
void printRateLimitWait(std::string_view username, std::int64_t until, std::ostream& err);

// What follows the fetch: the report of `tweets`, or the line saying that the
// account has none.
void printOutcome(const std::vector<Tweet>& tweets, std::string_view username,
                  const Palette& palette, std::ostream& out);

// Everything an analysis prints after the screen name is known: the echo,
// the fetch (with its "error: " line on `console.err`), then the report or
// the line saying the account has no tweets. Returns the failure that ended
// the fetch, if any; when `console.out` cannot be written, fetches nothing
// and returns that failure unprinted.
std::optional<Failure> analyzeAccount(TwitterClient& client, const std::string& username,
                                      const FetchOptions& options, const Console& console);

// One analysis run of the menu: asks for a screen name on `console.out`,
// reads it from `newcommand` and analyses that account.
void getUserTweets(TwitterClient& client, LineReader& newcommand, const FetchOptions& options,
                   const Console& console);

}  // namespace flockscope

#endif  // FLOCKSCOPE_GET_USER_TWEETS_H_
