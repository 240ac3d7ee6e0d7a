#include "analysis/activity.h"

namespace flockscope {
namespace {

Activity activityWith(const std::vector<Tweet>& tweets, std::string_view self, const TimeZone& zone,
                      const TextPieces& pieces) {
  Activity activity;
  activity.time_zone = zone.name();
  activity.calendar = analyzeCalendar(tweets, zone);
  activity.accounts = analyzeAccounts(tweets, self);
  activity.domains = analyzeDomains(tweets);
  activity.top_posts = analyzeTopPosts(tweets);
  activity.languages = analyzeLanguages(tweets);
  activity.content_words = contentWords(pieces);
  return activity;
}

}  // namespace

Activity analyzeActivity(const std::vector<Tweet>& tweets, std::string_view self,
                         const TimeZone& zone) {
  return activityWith(tweets, self, zone, countPieces(tweets));
}

AccountAnalysis analyzeReportAndActivity(const std::vector<Tweet>& tweets, std::string_view self,
                                         const TimeZone& zone) {
  TextPieces pieces = countPieces(tweets);
  AccountAnalysis analysis;
  analysis.activity = activityWith(tweets, self, zone, pieces);
  analysis.report = analyzeTweets(tweets, allPieces(std::move(pieces)));
  return analysis;
}

Result<AnalysisSettings> analysisSettings(std::string_view zone, std::string_view since,
                                          std::string_view until) {
  AnalysisSettings settings;
  if (!zone.empty()) {
    Result<TimeZone> found = TimeZone::byName(zone);
    if (!found) return found.failure();
    settings.zone = std::move(*found);
    settings.zone_given = true;
  }
  auto given = [](std::string_view text) {
    return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
  };
  Result<Period> period = parsePeriod(given(since), given(until));
  if (!period) return period.failure();
  settings.period = *period;
  return settings;
}

AccountAnalysis analyzePosts(const std::vector<Tweet>& tweets, std::string_view self,
                             const AnalysisSettings& settings, bool with_activity) {
  std::vector<Tweet> in_period;
  if (settings.period.bounded()) in_period = postsInPeriod(tweets, settings.period, settings.zone);
  const std::vector<Tweet>& posts = settings.period.bounded() ? in_period : tweets;
  if (with_activity) return analyzeReportAndActivity(posts, self, settings.zone);
  AccountAnalysis analysis;
  analysis.report = analyzeTweets(posts);
  analysis.activity.time_zone = settings.zone.name();
  return analysis;
}

}  // namespace flockscope
