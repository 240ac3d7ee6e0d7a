// The one analysis of an account's posts, fed one post at a time: every
// count of the Report, the activity and the summaries, made from counts and
// the few posts that may still be listed, never from the posts held.
#ifndef FLOCKSCOPE_ANALYSIS_POST_ANALYSIS_H_
#define FLOCKSCOPE_ANALYSIS_POST_ANALYSIS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/accountCounts.h"
#include "analysis/activity.h"
#include "analysis/activityCalendar.h"
#include "analysis/languages.h"
#include "analysis/linkDomains.h"
#include "analysis/postTime.h"
#include "analysis/textCounts.h"
#include "analysis/topPosts.h"
#include "base/countTable.h"
#include "model/links.h"
#include "model/tweet.h"

namespace flockscope {

class PostAnalysis {
 public:
  // The analysis of the account `self` by `settings`: the activity too when
  // `with_activity`, else an activity of nothing but the zone's name. With a
  // zone given, the Report's days and hours are those of the zone; without
  // one, of created_at's text fields. `links` are the account's network's.
  PostAnalysis(std::string_view self, const AnalysisSettings& settings, bool with_activity,
               const PostLinks& links);

  // Counts `tweet`, the posts given newest first, when it is within the
  // settings' period.
  void add(const Tweet& tweet);
  // The analysis of the posts added.
  AccountAnalysis finish() &&;

 private:
  // The oldest or newest post added: what the report shows of it.
  struct EndPost {
    std::string created_at;  // createdAtText
    std::optional<date::sys_seconds> time;
  };
  // Counts `tweet` in the activity; `local`: its time's fields, if any.
  void addActivity(const Tweet& tweet, const LocalFields* local);
  // The local time (localTimeText) of `post`, its created_at without a time.
  std::string localText(const EndPost& post, bool with_time) const;
  // The summary of `report`, the Report of the posts added.
  Summary summaryOf(const Report& report) const;

  AnalysisSettings settings_;
  bool with_activity_;
  PostLinks links_;
  LocalClock clock_;
  std::int64_t tweets_ = 0;
  EndPost newest_, oldest_;
  TextCounter texts_;
  WeekChartCounter charts_;
  CountTable sources_;
  CalendarCounter calendar_;
  AccountCounter accounts_;
  DomainCounter domains_;
  TopPostCounter top_posts_;
  LanguageCounter languages_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_POST_ANALYSIS_H_
