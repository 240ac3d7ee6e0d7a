// Activity: every analysis of an account beyond the Report's counts, made
// at once from its posts: kinds, months and hours of the week in a time
// zone, the accounts it talks to, the sites it links to, its most liked
// posts, its languages and the words it writes about.
#ifndef FLOCKSCOPE_ANALYSIS_ACTIVITY_H_
#define FLOCKSCOPE_ANALYSIS_ACTIVITY_H_

#include <string>
#include <string_view>
#include <vector>

#include "analysis/accountCounts.h"
#include "analysis/activityCalendar.h"
#include "analysis/contentWords.h"
#include "analysis/languages.h"
#include "analysis/linkDomains.h"
#include "analysis/period.h"
#include "analysis/postTime.h"
#include "analysis/report.h"
#include "analysis/topPosts.h"
#include "base/failure.h"
#include "model/tweet.h"

namespace flockscope {

struct Activity {
  std::string time_zone = "UTC";  // the zone of `calendar`
  ActivityCalendar calendar;      // kinds, months, week_hours
  AccountCounts accounts;         // replied_to, mentioned, reposted
  std::vector<DomainCount> domains;
  std::vector<TopPost> top_posts;
  std::vector<LanguageCount> languages;
  std::vector<WordCount> content_words;
};

// The activity of the account `self` from `tweets`, given newest first.
Activity analyzeActivity(const std::vector<Tweet>& tweets, std::string_view self,
                         const TimeZone& zone);

struct AccountAnalysis {
  Report report;
  Activity activity;
};

// How a run analyses its accounts: the time zone of every weekday, hour and
// month, and the period of the posts analysed.
struct AnalysisSettings {
  TimeZone zone;            // UTC by default
  bool zone_given = false;  // a zone was asked for, UTC included
  Period period;            // unbounded by default
};

// The settings of the texts of --tz, --since and --until, each empty when
// not given: a kInvalid failure for an unknown zone, a malformed date or a
// first day after the last.
Result<AnalysisSettings> analysisSettings(std::string_view zone, std::string_view since,
                                          std::string_view until);

// The analysis of the account `self` from `tweets` (given newest first) by
// `settings`: only the posts of its period; the activity too when
// `with_activity`, else an activity of nothing but the zone's name. With a
// zone given, the Report's days and hours are those of the zone
// (analyzeTweetsIn); without one, of created_at's text fields.
AccountAnalysis analyzePosts(const std::vector<Tweet>& tweets, std::string_view self,
                             const AnalysisSettings& settings, bool with_activity);

// analyzeTweets(tweets) with its days and hours in `zone`: the weekday and
// hour of each post's time there (the labels of `week` and kHourLabels); a
// post whose created_at cannot be read is in neither table.
Report analyzeTweetsIn(const std::vector<Tweet>& tweets, const TimeZone& zone);

// analyzeTweets(tweets) and analyzeActivity(tweets, self, zone) together,
// each text cut into pieces once and each created_at read once for both.
AccountAnalysis analyzeReportAndActivity(const std::vector<Tweet>& tweets, std::string_view self,
                                         const TimeZone& zone);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_ACTIVITY_H_
