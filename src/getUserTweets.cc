#include "getUserTweets.h"

#include <unordered_set>

#include "analyzeDates.h"
#include "analyzeHashtags.h"
#include "analyzeSource.h"
#include "analyzeWords.h"
#include "printSortedMapStringInt.h"
#include "terminalText.h"

namespace flockscope {
namespace {

constexpr int kPageLimit = 3;
constexpr std::int64_t kPageSize = 200;
constexpr std::int64_t kWordThreshold = 10;
constexpr std::int64_t kHashtagThreshold = 2;
// Carriage return, then erase to the end of the line: removes the progress line.
constexpr char kEraseLine[] = "\r\033[K";

}  // namespace

std::vector<Tweet> getTweets(TwitterClient& client, const std::string& username, int iterations,
                             const FetchReporter& reporter) {
  std::vector<Tweet> tweets;
  std::unordered_set<std::int64_t> seen;
  std::int64_t maxid = 0;
  for (int page = 0; page < iterations; ++page) {
    if (reporter.show_progress) {
      reporter.err << "\rfetching @";
      writeServiceText(reporter.err, username);
      reporter.err << ": page " << page + 1 << " of " << iterations << "\u2026" << std::flush;
    }
    TimelinePage answer = client.fetchTimelinePage(
        TimelineQuery{.screen_name = username, .count = kPageSize, .max_id = maxid});
    if (answer.error) {
      if (reporter.show_progress) reporter.err << kEraseLine;
      reporter.err << "error: ";
      writeServiceText(reporter.err, answer.error->message);
      reporter.err << std::endl;
    }
    if (answer.tweets.empty()) break;
    maxid = answer.tweets.back().id;
    std::size_t before = tweets.size();
    for (Tweet& tweet : answer.tweets) {
      if (tweet.id != 0 && !seen.insert(tweet.id).second) continue;
      tweets.push_back(std::move(tweet));
    }
    if (tweets.size() == before) break;
  }
  if (reporter.show_progress) reporter.err << kEraseLine << std::flush;
  return tweets;
}

void getUserTweets(TwitterClient& client, LineReader& newcommand, std::ostream& out,
                   const FetchReporter& reporter) {
  out << "enter username: @";
  std::string username(trimWhiteSpace(newcommand.readLine().value_or("")));
  out << "user selected: " << kCyan << '@' << username << '\n';
  out << kReset;
  out << "-----------------------\n";
  // The report is written after the fetch; flush so the echo is on screen
  // while the requests run.
  out.flush();

  std::vector<Tweet> tweets = getTweets(client, username, kPageLimit, reporter);
  if (tweets.empty()) {
    out << "User @" << username << " does not have tweets\n";
    return;
  }

  out << "Word frequency (more than " << kWordThreshold << " times):\n";
  CountTable words = analyzeWords(tweets, out);
  out << "Hashtags used (more than " << kHashtagThreshold << " times): \n";
  printSortedMapStringInt(analyzeHashtags(tweets, words), kHashtagThreshold, out);
  out << '\n';
  analyzeDates(tweets, out);
  out << '\n';
  out << "Devices:\n";
  printSources(analyzeSource(tweets), out);
  out << " \n";
  out << "first tweet analyzed: ";
  writeServiceText(out, tweets.back().created_at);
  out << '\n';
  out << "last tweet analyzed: ";
  writeServiceText(out, tweets.front().created_at);
  out << '\n';
  out << " \n";
  out << "Total of " << tweets.size() << " tweets analyzed\n";
  out << " \n";
  out << "User @" << username << " analysis finished\n";
}

}  // namespace flockscope
