// Report: every count of one account's report, computed once from its
// statuses; the text and JSON renderings are both made from it.
#ifndef FLOCKSCOPE_ANALYSIS_REPORT_H_
#define FLOCKSCOPE_ANALYSIS_REPORT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analyzeDates.h"
#include "base/countTable.h"
#include "model/tweet.h"

namespace flockscope {

// Words are listed when counted more than this many times, hashtags when
// counted more than kHashtagThreshold times.
inline constexpr std::int64_t kWordThreshold = 10;
inline constexpr std::int64_t kHashtagThreshold = 2;

struct Report {
  std::int64_t tweets = 0;       // statuses analysed
  std::string first_created_at;  // created_at of the oldest (the last in the list)
  std::string last_created_at;   // created_at of the newest (the first in the list)
  // The local times ("YYYY-MM-DD HH:MM", localTimeText) of the oldest and
  // newest in the analysis' zone; of a post without a time, its created_at.
  std::string first_local_time;
  std::string last_local_time;
  CountTable words;     // blank-separated pieces of the texts
  CountTable hashtags;  // the words that contain "#"
  CountTable days;      // first field of created_at
  CountTable hours;     // hour of the fourth field of created_at
  CountTable sources;   // client names

  bool operator==(const Report&) const = default;
};

// Counts `tweets`, in any order, as the text report does without a zone
// (PostAnalysis without activity).
Report analyzeTweets(const std::vector<Tweet>& tweets);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_REPORT_H_
