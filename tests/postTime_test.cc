#include "analysis/postTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/period.h"
#include "base/createdAt.h"

namespace flockscope {
namespace {

using namespace std::chrono_literals;
using date::literals::operator""_y;

date::sys_seconds utc(date::year_month_day day, std::chrono::seconds time) {
  return date::sys_days{day} + time;
}

TEST(PostTimeTest, ReadsCreatedAt) {
  struct Case {
    const char* text;
    std::optional<date::sys_seconds> expected;
  };
  const Case cases[] = {
      {"Thu Dec 10 20:53:00 +0000 2015", utc(2015_y / 12 / 10, 20h + 53min)},
      {"Sat Feb 29 00:00:00 +0000 2020", utc(2020_y / 2 / 29, 0s)},
      {"Thu Dec 31 23:59:59 +0000 2015", utc(2015_y / 12 / 31, 23h + 59min + 59s)},
      // An offset is taken off the local time given.
      {"Fri Dec 11 01:53:00 +0500 2015", utc(2015_y / 12 / 10, 20h + 53min)},
      {"Thu Dec 10 18:23:00 -0230 2015", utc(2015_y / 12 / 10, 20h + 53min)},
      {"Mon Jan 01 00:00:00 +0000 1970", date::sys_seconds{}},
      {"", std::nullopt},
      {"Thu Dec 10 20:53:00 2015", std::nullopt},
      {"Thu Dex 10 20:53:00 +0000 2015", std::nullopt},
      {"Thu ecJ 10 20:53:00 +0000 2015", std::nullopt},  // not on a month's boundary
      {"Sun Feb 29 20:53:00 +0000 2015", std::nullopt},  // 2015 has no 29 February
      {"Thu Dec 10 24:53:00 +0000 2015", std::nullopt},
      {"Thu Dec 10 20:53:00 *0000 2015", std::nullopt},
      {"Thu Dec 1a 20:53:00 +0000 2015", std::nullopt},
      {"2015-12-10T20:53:00.000Z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(createdAtTime(c.text), c.expected) << c.text;
}

TEST(PostTimeTest, FindsZonesByName) {
  auto utc_zone = TimeZone::byName("UTC");
  ASSERT_TRUE(utc_zone);
  EXPECT_EQ(utc_zone->name(), "UTC");
  EXPECT_EQ(utc_zone->zone(), nullptr);
  EXPECT_EQ(TimeZone{}.name(), "UTC");

  auto madrid = TimeZone::byName("Europe/Madrid");
  ASSERT_TRUE(madrid) << madrid.error().message;
  EXPECT_EQ(madrid->name(), "Europe/Madrid");

  for (const char* unknown : {"Mars/Olympus_Mons", "europe/madrid", "", "Europe/"}) {
    auto zone = TimeZone::byName(unknown);
    ASSERT_FALSE(zone) << unknown;
    EXPECT_EQ(zone.error().kind, Failure::Kind::kInvalid);
    EXPECT_EQ(zone.error().message, "unknown time zone '" + std::string(unknown) + "'");
  }
}

// The local fields of instants in three zones, around the days' and the
// months' ends and the changes of daylight-saving time.
TEST(PostTimeTest, SeesInstantsInZones) {
  struct Case {
    const char* zone;
    const char* created_at;
    LocalFields expected;  // year, month, day, weekday (0 Monday), hour
  };
  const Case cases[] = {
      // 23:30 UTC on Sunday 31 March: Monday 1 April 01:30 in Madrid (summer
      // time began that night), Sunday 16:30 in Los Angeles.
      {"UTC", "Sun Mar 31 23:30:00 +0000 2024", {2024, 3, 31, 6, 23}},
      {"Europe/Madrid", "Sun Mar 31 23:30:00 +0000 2024", {2024, 4, 1, 0, 1}},
      {"America/Los_Angeles", "Sun Mar 31 23:30:00 +0000 2024", {2024, 3, 31, 6, 16}},
      // In winter the same hour is 00:30 the next day in Madrid.
      {"Europe/Madrid", "Tue Dec 31 23:30:00 +0000 2024", {2025, 1, 1, 2, 0}},
      {"America/Los_Angeles", "Tue Dec 31 23:30:00 +0000 2024", {2024, 12, 31, 1, 15}},
      // Early on the 1st in UTC is the month before in Los Angeles.
      {"America/Los_Angeles", "Mon Apr 01 03:00:00 +0000 2024", {2024, 3, 31, 6, 20}},
      // Madrid: +01:00 until 31 March 2024 01:00 UTC, +02:00 from then on.
      {"Europe/Madrid", "Sun Mar 31 00:59:59 +0000 2024", {2024, 3, 31, 6, 1}},
      {"Europe/Madrid", "Sun Mar 31 01:00:00 +0000 2024", {2024, 3, 31, 6, 3}},
      // ... and +01:00 again from 27 October 01:00 UTC: 02:30 comes twice.
      {"Europe/Madrid", "Sun Oct 27 00:30:00 +0000 2024", {2024, 10, 27, 6, 2}},
      {"Europe/Madrid", "Sun Oct 27 01:30:00 +0000 2024", {2024, 10, 27, 6, 2}},
      {"Europe/Madrid", "Sun Oct 27 02:30:00 +0000 2024", {2024, 10, 27, 6, 3}},
      // Los Angeles: 02:00 PST became 03:00 PDT on 10 March 2024 (10:00 UTC).
      {"America/Los_Angeles", "Sun Mar 10 09:59:59 +0000 2024", {2024, 3, 10, 6, 1}},
      {"America/Los_Angeles", "Sun Mar 10 10:00:00 +0000 2024", {2024, 3, 10, 6, 3}},
      {"America/Los_Angeles", "Sun Nov 03 08:30:00 +0000 2024", {2024, 11, 3, 6, 1}},
      {"America/Los_Angeles", "Sun Nov 03 09:30:00 +0000 2024", {2024, 11, 3, 6, 1}},
  };
  for (const Case& c : cases) {
    auto zone = TimeZone::byName(c.zone);
    ASSERT_TRUE(zone) << c.zone;
    auto time = createdAtTime(c.created_at);
    ASSERT_TRUE(time) << c.created_at;
    EXPECT_EQ(zone->fieldsAt(*time), c.expected) << c.zone << " " << c.created_at;
  }
}

// The clock that keeps the last offset's span gives what the zone gives,
// over instants newest first that cross changes in both directions.
TEST(PostTimeTest, LocalClockFollowsTheZone) {
  for (const char* name : {"UTC", "Europe/Madrid", "America/Los_Angeles", "Australia/Lord_Howe"}) {
    auto zone = TimeZone::byName(name);
    ASSERT_TRUE(zone) << name;
    LocalClock clock(*zone);
    date::sys_seconds time = utc(2025_y / 1 / 1, 0s);
    for (int step = 0; step < 2000; ++step, time -= 7h - 13min) {
      ASSERT_EQ(clock.toLocal(time), zone->toLocal(time)) << name << " step " << step;
    }
    // And back forward again after a jump.
    ASSERT_EQ(clock.toLocal(utc(2024_y / 7 / 1, 12h)), zone->toLocal(utc(2024_y / 7 / 1, 12h)));
  }
}

TEST(PeriodTest, ReadsDates) {
  using date::literals::operator""_y;
  auto day = parseDate("2024-02-29");
  ASSERT_TRUE(day);
  EXPECT_EQ(*day, date::local_days{2024_y / 2 / 29});
  for (const char* malformed :
       {"2023-02-29", "2024-13-01", "2024-00-10", "2024-01-00", "2024-1-01", "2024/01/01",
        "20240101", "2024-01-01 ", " 2024-01-01", "2024-01-1a", "", "yesterday"}) {
    auto parsed = parseDate(malformed);
    ASSERT_FALSE(parsed) << malformed;
    EXPECT_EQ(parsed.error().kind, Failure::Kind::kInvalid);
    EXPECT_EQ(parsed.error().message, "not a date (YYYY-MM-DD): '" + std::string(malformed) + "'");
  }
}

TEST(PeriodTest, ReadsPeriods) {
  auto both = parsePeriod("2024-03-01", "2024-03-01");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->since, both->until);
  EXPECT_TRUE(both->bounded());

  auto none = parsePeriod(std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->bounded());

  auto since_only = parsePeriod("2024-03-01", std::nullopt);
  ASSERT_TRUE(since_only);
  EXPECT_TRUE(since_only->since && !since_only->until);

  auto reversed = parsePeriod("2024-03-02", "2024-03-01");
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().kind, Failure::Kind::kInvalid);
  EXPECT_EQ(reversed.error().message,
            "the period starts after it ends: 2024-03-02 is after 2024-03-01");

  auto bad_until = parsePeriod("2024-03-01", "2024-03-32");
  ASSERT_FALSE(bad_until);
  EXPECT_EQ(bad_until.error().message, "not a date (YYYY-MM-DD): '2024-03-32'");
}

// A period of one day, 31 March 2024, in Madrid (where summer time began
// that day) and in UTC: its first and last second are in, the seconds
// around them are out.
TEST(PeriodTest, KeepsTheDaysOfTheZone) {
  struct Case {
    const char* zone;
    const char* created_at;
    bool in;
  };
  const Case cases[] = {
      {"Europe/Madrid", "Sat Mar 30 22:59:59 +0000 2024", false},  // 23:59:59 on the 30th
      {"Europe/Madrid", "Sat Mar 30 23:00:00 +0000 2024", true},   // 00:00:00 on the 31st
      {"Europe/Madrid", "Sun Mar 31 21:59:59 +0000 2024", true},   // 23:59:59 on the 31st
      {"Europe/Madrid", "Sun Mar 31 22:00:00 +0000 2024", false},  // 00:00:00 on 1 April
      {"UTC", "Sat Mar 30 23:59:59 +0000 2024", false},
      {"UTC", "Sun Mar 31 00:00:00 +0000 2024", true},
      {"UTC", "Sun Mar 31 23:59:59 +0000 2024", true},
      {"UTC", "Mon Apr 01 00:00:00 +0000 2024", false},
      {"America/Los_Angeles", "Mon Apr 01 06:59:59 +0000 2024", true},
      {"America/Los_Angeles", "Mon Apr 01 07:00:00 +0000 2024", false},
      {"UTC", "not a time", false},
  };
  auto period = parsePeriod("2024-03-31", "2024-03-31");
  ASSERT_TRUE(period);
  for (const Case& c : cases) {
    auto zone = TimeZone::byName(c.zone);
    ASSERT_TRUE(zone);
    Tweet tweet;
    tweet.time = createdAtTime(c.created_at);
    EXPECT_EQ(inPeriod(tweet, *period, *zone), c.in) << c.zone << " " << c.created_at;
  }
  // Without bounds every post is in, one without a readable time too.
  Tweet unreadable;
  unreadable.created_at = "?";  // and so no time
  EXPECT_TRUE(inPeriod(unreadable, Period{}, TimeZone{}));
}

TEST(PeriodTest, FiltersPostsInTheirOrder) {
  std::vector<Tweet> tweets(4);
  const char* times[] = {"Tue Apr 02 10:00:00 +0000 2024", "Mon Apr 01 10:00:00 +0000 2024",
                         "Sun Mar 31 10:00:00 +0000 2024", "Sat Mar 30 10:00:00 +0000 2024"};
  for (std::size_t i = 0; i < tweets.size(); ++i) {
    tweets[i].time = createdAtTime(times[i]);
    tweets[i].id = static_cast<std::int64_t>(4 - i);
  }
  auto ids = [](const std::vector<Tweet>& kept) {
    std::vector<std::int64_t> out;
    for (const Tweet& tweet : kept) out.push_back(tweet.id);
    return out;
  };
  auto since = parsePeriod("2024-03-31", std::nullopt);
  auto until = parsePeriod(std::nullopt, "2024-03-31");
  auto both = parsePeriod("2024-03-31", "2024-04-01");
  ASSERT_TRUE(since && until && both);
  EXPECT_EQ(ids(postsInPeriod(tweets, *since, TimeZone{})), (std::vector<std::int64_t>{4, 3, 2}));
  EXPECT_EQ(ids(postsInPeriod(tweets, *until, TimeZone{})), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(ids(postsInPeriod(tweets, *both, TimeZone{})), (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(ids(postsInPeriod(tweets, Period{}, TimeZone{})),
            (std::vector<std::int64_t>{4, 3, 2, 1}));
}

}  // namespace
}  // namespace flockscope
