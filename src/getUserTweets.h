// One analysis run: collecting a user's timeline and printing its report.
#ifndef FLOCKSCOPE_GET_USER_TWEETS_H_
#define FLOCKSCOPE_GET_USER_TWEETS_H_

#include <ostream>
#include <string>
#include <vector>

#include "api/timeline.h"
#include "api/twitterClient.h"
#include "lineReader.h"

namespace flockscope {

// Where failed exchanges and fetch progress are reported: one line
// "error: <reason>" per failed exchange, and, when `show_progress` is set (the
// stream is a terminal), a one-line indicator erased when the fetch is done.
struct FetchReporter {
  std::ostream& err;
  bool show_progress = false;
};

// Up to `iterations` pages of 200 statuses of `username`, newest first. Each
// request after the first carries as max_id the id of the last record of the
// page before. A status whose non-zero id was already collected is not added
// again; an empty page, or one that adds nothing, ends the collection.
std::vector<Tweet> getTweets(TwitterClient& client, const std::string& username, int iterations,
                             const FetchReporter& reporter);

// Asks for a screen name on `out`, reads it from `newcommand`, collects up to
// three pages and prints the report.
void getUserTweets(TwitterClient& client, LineReader& newcommand, std::ostream& out,
                   const FetchReporter& reporter);

}  // namespace flockscope

#endif  // FLOCKSCOPE_GET_USER_TWEETS_H_
