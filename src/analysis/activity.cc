/*
 * Puts the separate analyses of an account's posts together into a Report and an Activity.
 * analysisSettings turns the text options into settings, and analyzePosts uses them to pick the
 * posts and the way weekdays and hours are read. It then takes either analyzeBoth, which shares
 * one pass over the texts between report and activity, or the report alone. The posts are expected
 * newest first throughout.
 */
#include "analysis/activity.h"

#include <utility>

#include "analysis/textCounts.h"
#include "analyzeSource.h"

namespace flockscope {
namespace {

// The Report's counts that are not of the texts or the times.
Report reportOf(const std::vector<Tweet>& tweets, TextCounts texts, WeekCharts charts) {
  // The texts and charts come by value, so their tables are moved into the report rather than
  // copied.
  Report report;
  report.tweets = static_cast<std::int64_t>(tweets.size());
  // The oldest post is at the back and the newest at the front; neither may be read from an empty
  // list, which leaves both fields as they were.
  if (!tweets.empty()) {
    report.first_created_at = createdAtText(tweets.back());
    report.last_created_at = createdAtText(tweets.front());
  }
  report.words = std::move(texts.words);
  report.hashtags = std::move(texts.hashtags);
  report.days = std::move(charts.days);
  report.hours = std::move(charts.hours);
  report.sources = analyzeSource(tweets);
  return report;
}

// The report and the activity in one pass over the texts and one over the
// times; the charts as `time` says.
AccountAnalysis analyzeBoth(const std::vector<Tweet>& tweets, std::string_view self,
                            const TimeZone& zone, ChartTime time) {
  TextCounts texts = countTexts(tweets);
  AccountAnalysis analysis;
  Activity& activity = analysis.activity;
  activity.time_zone = zone.name();
  WeekCharts charts;
  // This call also fills `charts`, so it has to come before reportOf moves them into the report.
  activity.calendar = analyzeCalendar(tweets, zone, time, charts);
  activity.accounts = analyzeAccounts(tweets, self);
  activity.domains = analyzeDomains(tweets);
  activity.top_posts = analyzeTopPosts(tweets);
  activity.languages = analyzeLanguages(tweets);
  // Has to be taken before the next line moves the whole of `texts` away, or the list would be
  // lost.
  activity.content_words = std::move(texts.content_words);
  analysis.report = reportOf(tweets, std::move(texts), std::move(charts));
  return analysis;
}

}  // namespace

// Fills the same Activity fields as analyzeBoth, but gets the content words from a call of their
// own, since no report shares the counting.
Activity analyzeActivity(const std::vector<Tweet>& tweets, std::string_view self,
                         const TimeZone& zone) {
  Activity activity;
  activity.time_zone = zone.name();
  activity.calendar = analyzeCalendar(tweets, zone);
  activity.accounts = analyzeAccounts(tweets, self);
  activity.domains = analyzeDomains(tweets);
  activity.top_posts = analyzeTopPosts(tweets);
  activity.languages = analyzeLanguages(tweets);
  activity.content_words = analyzeContentWords(tweets);
  return activity;
}

AccountAnalysis analyzeReportAndActivity(const std::vector<Tweet>& tweets, std::string_view self,
                                         const TimeZone& zone) {
  return analyzeBoth(tweets, self, zone, ChartTime::kText);
}

Report analyzeTweetsIn(const std::vector<Tweet>& tweets, const TimeZone& zone) {
  // The weekday and hour tables made here are replaced below by those of `zone`; the other fields
  // stay.
  Report report = analyzeTweets(tweets);
  WeekCharts charts = analyzeCharts(tweets, zone);
  report.days = std::move(charts.days);
  report.hours = std::move(charts.hours);
  return report;
}

// Stops at the first error, so a bad zone is reported before a bad period.
Result<AnalysisSettings> analysisSettings(std::string_view zone, std::string_view since,
                                          std::string_view until) {
  AnalysisSettings settings;
  if (!zone.empty()) {
    Result<TimeZone> found = TimeZone::byName(zone);
    if (!found) return std::unexpected(found.error());
    settings.zone = std::move(*found);
    settings.zone_given = true;
  }
  // An empty bound is passed on as absent, which leaves that side to parsePeriod as not given.
  auto given = [](std::string_view text) {
    return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
  };
  Result<Period> period = parsePeriod(given(since), given(until));
  if (!period) return std::unexpected(period.error());
  settings.period = *period;
  return settings;
}

AccountAnalysis analyzePosts(const std::vector<Tweet>& tweets, std::string_view self,
                             const AnalysisSettings& settings, bool with_activity) {
  // Owns the selected posts and must outlive `posts`, which refers to it. Without a bounded period
  // `posts` refers to `tweets` itself and nothing is copied.
  std::vector<Tweet> in_period;
  if (settings.period.bounded()) in_period = postsInPeriod(tweets, settings.period, settings.zone);
  const std::vector<Tweet>& posts = settings.period.bounded() ? in_period : tweets;
  // Affects only the report's charts: the calendar uses settings.zone even when no zone was asked
  // for.
  ChartTime time = settings.zone_given ? ChartTime::kZone : ChartTime::kText;
  if (with_activity) return analyzeBoth(posts, self, settings.zone, time);
  AccountAnalysis analysis;
  analysis.report =
      settings.zone_given ? analyzeTweetsIn(posts, settings.zone) : analyzeTweets(posts);
  // Without the activity only its zone name is set; its other fields keep their defaults.
  analysis.activity.time_zone = settings.zone.name();
  return analysis;
}

}  // namespace flockscope
