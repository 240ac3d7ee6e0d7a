#include "analysis/report.h"

#include <utility>

#include "analyzeDates.h"
#include "analyzeHashtags.h"
#include "analyzeSource.h"
#include "analyzeWords.h"

namespace flockscope {

Report analyzeTweets(const std::vector<Tweet>& tweets) {
  return analyzeTweets(tweets, analyzeWords(tweets));
}

Report analyzeTweets(const std::vector<Tweet>& tweets, CountTable words) {
  Report report;
  report.tweets = static_cast<std::int64_t>(tweets.size());
  if (!tweets.empty()) {
    report.first_created_at = createdAtText(tweets.back());
    report.last_created_at = createdAtText(tweets.front());
  }
  report.words = std::move(words);
  report.hashtags = analyzeHashtags(tweets, report.words);
  report.days = analyzeDays(tweets);
  report.hours = analyzeHours(tweets);
  report.sources = analyzeSource(tweets);
  return report;
}

}  // namespace flockscope
