// The time zone and the period of a run: the options that give them, the
// report's charts in a zone, the period's instants, and the fetch that a
// period bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/activity.h"
#include "base/createdAt.h"
#include "base/isoTime.h"
#include "fetch/timelineFetch.h"
#include "run/commandLine.h"

namespace flockscope {
namespace {

Tweet at(const char* created_at, std::int64_t id = 1) {
  Tweet tweet;
  tweet.created_at = created_at;
  tweet.time = createdAtTime(created_at);
  tweet.id = id;
  return tweet;
}

TEST(AnalysisOptionsTest, TheZoneAndThePeriodOfTheCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    const char* zone;
    bool zone_given;
    std::optional<std::int64_t> first_second;  // of settings.fetch
    std::optional<std::int64_t> last_second;
  };
  const Case cases[] = {
      {{"jack"}, "UTC", false, std::nullopt, std::nullopt},
      {{"--tz=UTC", "jack"}, "UTC", true, std::nullopt, std::nullopt},
      // 2024-03-31 00:00 in Madrid is 2024-03-30 23:00 UTC; its last second
      // is 21:59:59 UTC, summer time having begun that night.
      {{"--tz", "Europe/Madrid", "--since=2024-03-31", "--until", "2024-03-31", "jack"},
       "Europe/Madrid",
       true,
       1711839600,
       1711922399},
      {{"--since=2024-03-31", "jack"}, "UTC", false, 1711843200, std::nullopt},
      {{"--until=2024-03-31", "--archive=x"}, "UTC", false, std::nullopt, 1711929599},
  };
  for (const Case& c : cases) {
    ParsedCommandLine parsed = parseCommandLine(c.arguments);
    ASSERT_EQ(parsed.action, ParsedCommandLine::Action::kRun) << parsed.text;
    const CommandLine& line = parsed.command_line;
    EXPECT_EQ(line.analysis.zone.name(), c.zone);
    EXPECT_EQ(line.analysis.zone_given, c.zone_given);
    EXPECT_EQ(line.settings.fetch.first_second, c.first_second) << c.arguments[0];
    EXPECT_EQ(line.settings.fetch.last_second, c.last_second) << c.arguments[0];
    EXPECT_EQ(line.analysis.period.bounded(), c.first_second || c.last_second);
  }
  // The edges: the days of the period are in, those around it out.
  ParsedCommandLine period = parseCommandLine({"--since=2024-03-30", "--until=2024-03-31", "a"});
  ASSERT_EQ(period.action, ParsedCommandLine::Action::kRun);
  const AnalysisSettings& settings = period.command_line.analysis;
  std::vector<Tweet> tweets = {
      at("Mon Apr 01 00:00:00 +0000 2024", 4), at("Sun Mar 31 23:59:59 +0000 2024", 3),
      at("Sat Mar 30 00:00:00 +0000 2024", 2), at("Fri Mar 29 23:59:59 +0000 2024", 1)};
  AccountAnalysis analysis = analyzePosts(tweets, "a", settings, true);
  EXPECT_EQ(analysis.report.tweets, 2);
  EXPECT_EQ(analysis.report.last_created_at, "Sun Mar 31 23:59:59 +0000 2024");
  EXPECT_EQ(analysis.report.first_created_at, "Sat Mar 30 00:00:00 +0000 2024");
  EXPECT_EQ(analysis.activity.calendar.kinds.total(), 2);
}

TEST(AnalysisOptionsTest, UsageErrorsNameTheOption) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--tz=Nowhere/Land"}, "--tz: unknown time zone 'Nowhere/Land'"},
      {{"--tz="}, "--tz: unknown time zone ''"},
      {{"--since=2023-02-29"}, "--since: not a date (YYYY-MM-DD): '2023-02-29'"},
      {{"--until=2024-3-01"}, "--until: not a date (YYYY-MM-DD): '2024-3-01'"},
      {{"--since=2024-03-02", "--until=2024-03-01"},
       "--since is after --until: 2024-03-02 is after 2024-03-01"},
  };
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> with_name = arguments;
    with_name.push_back("jack");
    ParsedCommandLine parsed = parseCommandLine(with_name);
    EXPECT_EQ(parsed.action, ParsedCommandLine::Action::kUsageError) << message;
    EXPECT_EQ(parsed.text, message + "\nRun with --help for more information.\n");
  }
}

// The charts in a zone: 23:30 UTC is the next day in Madrid and the same
// afternoon in Los Angeles; in UTC they are the text fields' counts; a
// created_at that cannot be read is in neither table.
TEST(AnalysisOptionsTest, TheChartsInAZone) {
  std::vector<Tweet> tweets = {at("Sun Mar 31 23:30:00 +0000 2024"),
                               at("Tue Dec 31 23:30:00 +0000 2024"), at("not a time at all")};
  struct Case {
    const char* zone;
    CountTable days;
    CountTable hours;
  };
  const Case cases[] = {
      {"UTC", {{"Sun", 1}, {"Tue", 1}}, {{"23", 2}}},
      {"Europe/Madrid", {{"Mon", 1}, {"Wed", 1}}, {{"01", 1}, {"00", 1}}},
      {"America/Los_Angeles", {{"Sun", 1}, {"Tue", 1}}, {{"16", 1}, {"15", 1}}},
  };
  for (const Case& c : cases) {
    auto zone = TimeZone::byName(c.zone);
    ASSERT_TRUE(zone);
    AnalysisSettings settings{*zone, true, {}};
    for (bool with_activity : {false, true}) {
      Report report = analyzePosts(tweets, "a", settings, with_activity).report;
      EXPECT_EQ(report.days, c.days) << c.zone;
      EXPECT_EQ(report.hours, c.hours) << c.zone;
      EXPECT_EQ(report.tweets, 3);
    }
  }
  // Without a zone given, the text fields as before, the unreadable one too.
  for (bool with_activity : {false, true}) {
    Report report = analyzePosts(tweets, "a", AnalysisSettings{}, with_activity).report;
    EXPECT_EQ(report.days, (CountTable{{"Sun", 1}, {"Tue", 1}, {"not", 1}}));
    EXPECT_EQ(report.hours, (CountTable{{"23", 2}, {"at", 1}}));
    EXPECT_EQ(report.hours, analyzeTweets(tweets).hours);
  }
  // A text whose fields disagree with its time is counted as it reads
  // without a zone: a wrong weekday, another offset, a leap second.
  std::vector<Tweet> odd = {at("Mon Mar 31 23:30:00 +0000 2024"),
                            at("Sun Mar 31 23:30:00 +0200 2024"),
                            at("Sun Mar 31 10:59:60 +0000 2024")};
  for (bool with_activity : {false, true}) {
    Report report = analyzePosts(odd, "a", AnalysisSettings{}, with_activity).report;
    EXPECT_EQ(report.days, analyzeTweets(odd).days);
    EXPECT_EQ(report.hours, analyzeTweets(odd).hours);
  }
}

TEST(AnalysisOptionsTest, IsoTimeText) {
  EXPECT_EQ(isoTimeText(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(isoTimeText(1711839600), "2024-03-30T23:00:00Z");
  EXPECT_EQ(isoTimeText(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(isoTimeText(std::numeric_limits<std::int64_t>::max()), "9999-12-31T23:59:59Z");
}

// A collection with a first second ends after the page that holds an older
// post, that page's posts kept; every request carries the period.
TEST(AnalysisOptionsTest, ACollectionEndsAtThePeriodsFirstDay) {
  FetchOptions options;
  options.pages = 5;
  options.first_second = 1711843200;  // 2024-03-31T00:00:00Z
  options.last_second = 1711929599;
  auto page = [](std::vector<Tweet> tweets, std::int64_t next) {
    return Result<TimelinePage>(TimelinePage{std::move(tweets), PageCursor{next, {}}});
  };
  TimelineCollection collection("a", options, FetchLimits{.requests = 5});
  EXPECT_EQ(collection.nextRequest().start_time, options.first_second);
  EXPECT_EQ(collection.nextRequest().end_time, options.last_second);
  collection.addPage(page({at("Sun Mar 31 10:00:00 +0000 2024", 9), at("garbled", 8),
                           at("Sun Mar 31 00:00:00 +0000 2024", 7)},
                          7));
  EXPECT_FALSE(collection.done()) << "no post before the first second";
  collection.addPage(
      page({at("Sun Mar 31 00:00:00 +0000 2024", 6), at("Sat Mar 30 23:59:59 +0000 2024", 5)}, 5));
  EXPECT_TRUE(collection.done());
  EXPECT_EQ(std::move(collection).finish().tweets.size(), 5u);

  TimelineCollection unbounded("a", FetchOptions{.pages = 5}, FetchLimits{.requests = 5});
  unbounded.addPage(page({at("Sat Mar 30 23:59:59 +0000 2000", 5)}, 5));
  EXPECT_FALSE(unbounded.done());
  EXPECT_FALSE(unbounded.nextRequest().start_time);
}

}  // namespace
}  // namespace flockscope
