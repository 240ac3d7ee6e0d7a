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

}  // namespace flockscope
