// When and what an account posts: the posts of each kind, each month from the
// oldest post's to the newest's, and each hour of the week, in a time zone.
#ifndef FLOCKSCOPE_ANALYSIS_ACTIVITY_CALENDAR_H_
#define FLOCKSCOPE_ANALYSIS_ACTIVITY_CALENDAR_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/postTime.h"
#include "base/countTable.h"
#include "model/tweet.h"

namespace flockscope {

struct KindCounts {
  std::int64_t original = 0;
  std::int64_t reply = 0;
  std::int64_t retweet = 0;
  std::int64_t quote = 0;

  void add(PostKind kind);
  std::int64_t total() const { return original + reply + retweet + quote; }
  bool operator==(const KindCounts&) const = default;
};

struct MonthCounts {
  std::string month;  // "YYYY-MM"
  KindCounts kinds;

  bool operator==(const MonthCounts&) const = default;
};

struct ActivityCalendar {
  KindCounts kinds;                 // every post
  std::vector<MonthCounts> months;  // oldest first, months without posts included
  // week_hours[weekday][hour]: Monday first, hour 0 first.
  std::array<std::array<std::int64_t, 24>, 7> week_hours{};
};

// The calendar of `tweets` in `zone`. A post whose created_at cannot be read
// is counted in `kinds` only.
ActivityCalendar analyzeCalendar(const std::vector<Tweet>& tweets, const TimeZone& zone);

// The Report's weekday and hour tables (Report::days and Report::hours).
struct WeekCharts {
  CountTable days;
  CountTable hours;
};

// How the charts take a post's weekday and hour.
enum class ChartTime : std::uint8_t {
  kText,  // from created_at's text fields: analyzeDays and analyzeHours
  kZone,  // in the zone, labelled as `week` and kHourLabels; a post whose
          // created_at cannot be read is in neither table
};

// The charts of `tweets` in `zone` (ChartTime::kZone).
WeekCharts analyzeCharts(const std::vector<Tweet>& tweets, const TimeZone& zone);

// analyzeCalendar(tweets, zone), and in the same pass the charts of `time`,
// each created_at read once.
ActivityCalendar analyzeCalendar(const std::vector<Tweet>& tweets, const TimeZone& zone,
                                 ChartTime time, WeekCharts& charts);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_ACTIVITY_CALENDAR_H_
