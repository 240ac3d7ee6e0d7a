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

// Pages of 200 statuses that one analysis run fetches.
inline constexpr int kPageLimit = 3;

// What a collection gathered: the statuses, newest first, and the failed
// exchange that ended it, if one did.
struct FetchedTimeline {
  std::vector<Tweet> tweets;
  std::optional<Failure> failure;
};

// The paging rules of one account's collection, apart from how its requests
// are sent: up to `iterations` pages of 200; each request after the first
// carries as max_id the id of the last record of the page before. A status
// whose non-zero id was already collected is not added again; an empty page,
// one that adds nothing, or a failed exchange ends the collection.
class TimelineCollection {
 public:
  TimelineCollection(std::string username, int iterations);

  bool done() const { return done_; }
  // Requests sent so far, which is the index of the next page.
  int pagesRequested() const { return pages_; }
  int iterations() const { return iterations_; }
  const std::string& username() const { return username_; }
  // The query of the next page; requires !done().
  TimelineQuery nextQuery() const;
  // Takes the answer to nextQuery().
  void addPage(Result<std::vector<Tweet>> page);
  FetchedTimeline finish() &&;

 private:
  std::string username_;
  int iterations_;
  int pages_ = 0;
  std::int64_t maxid_ = 0;
  bool done_;
  std::vector<Tweet> tweets_;
  std::unordered_set<std::int64_t> seen_;
  std::optional<Failure> failure_;
};

// Called before each request with the page number (from 1) and the limit.
using PageObserver = std::function<void(int page, int pages)>;

// Collects up to `iterations` pages of `username` by the rules of
// TimelineCollection, one request after the other. Prints nothing.
FetchedTimeline getTweets(TwitterClient& client, const std::string& username, int iterations,
                          const PageObserver& before_each_page = nullptr);

// The text report of `report`, from the word heading to the closing line.
void printReport(const Report& report, std::string_view username, std::ostream& out);

// Everything an analysis prints after the screen name is known: the echo,
// the fetch (with its "error: " line on `console.err`), then the report or
// the line saying the account has no tweets. Returns the failure that ended
// the fetch, if any; when `console.out` cannot be written, fetches nothing
// and returns that failure unprinted.
std::optional<Failure> analyzeAccount(TwitterClient& client, const std::string& username,
                                      const Console& console);

// One analysis run of the menu: asks for a screen name on `console.out`,
// reads it from `newcommand` and analyses that account.
void getUserTweets(TwitterClient& client, LineReader& newcommand, const Console& console);

}  // namespace flockscope

#endif  // FLOCKSCOPE_GET_USER_TWEETS_H_
