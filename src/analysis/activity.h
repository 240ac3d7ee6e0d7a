// What the analysis of an account gives: the Report's counts, the activity
// beyond them (kinds, months and hours of the week in a time zone, the
// accounts it talks to, the sites it links to, its most liked posts, its
// languages and the words it writes about) and the summaries drawn from
// both; and the settings a run analyses its accounts by.
#ifndef FLOCKSCOPE_ANALYSIS_ACTIVITY_H_
#define FLOCKSCOPE_ANALYSIS_ACTIVITY_H_

#include <optional>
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
#include "model/account.h"
#include "model/links.h"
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

  bool operator==(const Activity&) const = default;
};

// What an account's report sums up in a few words; each absent when there
// is nothing to say.
struct Summary {
  // The first weekday (Monday first) and hour ("00" first) of the highest
  // count of the Report's days and hours; absent when all are 0.
  std::optional<std::string> busiest_weekday;
  std::optional<std::string> busiest_hour;
  std::optional<std::string> main_client;  // the first of the Report's sources as listed
  // The local dates "YYYY-MM-DD" of the oldest and newest post (the
  // created_at text of a post without a time); absent without posts.
  std::optional<std::string> first_date;
  std::optional<std::string> last_date;

  bool operator==(const Summary&) const = default;
};

struct AccountAnalysis {
  Report report;
  Activity activity;
  Summary summary;
  PostLinks links;  // of the account's network
};

// How a run analyses its accounts: the time zone of every weekday, hour and
// month, and the period of the posts analysed.
struct AnalysisSettings {
  TimeZone zone;            // UTC by default
  bool zone_given = false;  // a zone was asked for, UTC included
  Period period;            // unbounded by default
  PostLinks links{};        // the addresses of the run's network; none by default
  // The addresses of each network, for a run whose accounts are on the
  // networks their names' forms say (model/network.h); null: every account
  // is X's, with `links`.
  const PostLinks& (*network_links)(Service) = nullptr;
};

// The analysis of the account `self` from `tweets` (given newest first) by
// `settings`, the activity too when `with_activity`, as PostAnalysis makes it.
AccountAnalysis analyzePosts(const std::vector<Tweet>& tweets, std::string_view self,
                             const AnalysisSettings& settings, bool with_activity,
                             const PostLinks& links = {});

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_ACTIVITY_H_
