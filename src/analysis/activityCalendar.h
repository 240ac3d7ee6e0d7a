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

  bool operator==(const ActivityCalendar&) const = default;
};

// The calendar of posts counted one at a time, in any order.
class CalendarCounter {
 public:
  // Counts a post of `kind`; `local`: its time's fields in the calendar's
  // zone, nullptr for a post without a time, which is counted in `kinds` only.
  void add(PostKind kind, const LocalFields* local);
  // The calendar of the posts added.
  ActivityCalendar finish() const;

 private:
  ActivityCalendar calendar_;
  // Months by their number since year 0, from first_; one outside widens it.
  std::vector<KindCounts> months_;
  std::int64_t first_ = 0;
};

// The Report's weekday and hour tables (Report::days and Report::hours).
struct WeekCharts {
  CountTable days;
  CountTable hours;
};

// How the charts take a post's weekday and hour.
enum class ChartTime : std::uint8_t {
  kText,  // from the fields of createdAtText(tweet): dayField and hourField
  kZone,  // in the zone, labelled as `week` and kHourLabels; a post without
          // a time is in neither table
};

// The weekday and hour charts of posts counted one at a time.
class WeekChartCounter {
 public:
  // Charts that take each post's weekday and hour as `time` says.
  explicit WeekChartCounter(ChartTime time) : time_(time) {}

  // Counts `tweet`; `local`: its time's fields in the zone, nullptr without one.
  void add(const Tweet& tweet, const LocalFields* local);
  // The charts of the posts added.
  WeekCharts finish() &&;

 private:
  ChartTime time_;
  WeekCharts charts_;
  std::array<std::int64_t, 7> days_{};
  std::array<std::int64_t, 24> hours_{};
  std::string text_;  // the created_at text made for a post without one
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_ACTIVITY_CALENDAR_H_
