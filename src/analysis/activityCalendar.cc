#include "analysis/activityCalendar.h"

#include <string>
#include <string_view>
#include <utility>

#include "analyzeDates.h"

namespace flockscope {

void KindCounts::add(PostKind kind) {
  switch (kind) {
    case PostKind::kOriginal:
      ++original;
      break;
    case PostKind::kReply:
      ++reply;
      break;
    case PostKind::kRetweet:
      ++retweet;
      break;
    case PostKind::kQuote:
      ++quote;
      break;
  }
}

namespace {

// Counts weekdays and hours in arrays, the keys of the tables added at the end.
class ChartTally {
 public:
  ChartTally(ChartTime time, WeekCharts& charts) : time_(time), charts_(charts) {}

  // `utc` and `local`: the fields of the post's time, when it has one.
  void add(std::string_view created_at, const LocalFields* utc, const LocalFields* local) {
    if (time_ == ChartTime::kZone) {
      if (local == nullptr) return;
      ++days_[local->weekday];
      ++hours_[local->hour];
      return;
    }
    // The text fields are the UTC fields of a time written in UTC with its
    // own weekday, or of a time without a text; any other text is counted as
    // it reads.
    if (utc != nullptr &&
        (created_at.empty() ||
         (created_at.substr(20, 5) == "+0000" && created_at.substr(0, 3) == week[utc->weekday] &&
          created_at.substr(11, 2) == kHourLabels[utc->hour]))) {
      ++days_[utc->weekday];
      ++hours_[utc->hour];
      return;
    }
    addOccurrence(charts_.days, dayField(created_at));
    if (std::optional<std::string_view> hour = hourField(created_at)) {
      addOccurrence(charts_.hours, *hour);
    }
  }

  void finish() {
    for (std::size_t day = 0; day < days_.size(); ++day) {
      if (days_[day] != 0) charts_.days[std::string(week[day])] += days_[day];
    }
    for (std::size_t hour = 0; hour < hours_.size(); ++hour) {
      if (hours_[hour] != 0) charts_.hours[std::string(kHourLabels[hour])] += hours_[hour];
    }
  }

  ChartTime time() const { return time_; }

 private:
  ChartTime time_;
  WeekCharts& charts_;
  std::array<std::int64_t, 7> days_{};
  std::array<std::int64_t, 24> hours_{};
};

ActivityCalendar calendarOf(const std::vector<Tweet>& tweets, const TimeZone& zone,
                            ChartTally* charts) {
  ActivityCalendar calendar;
  LocalClock clock(zone);
  // Months are counted by their number since year 0 in a vector from
  // `first`; one outside it widens it.
  std::vector<KindCounts> months;
  std::int64_t first = 0;
  for (const Tweet& tweet : tweets) {
    calendar.kinds.add(tweet.kind);
    const std::optional<date::sys_seconds>& time = tweet.time;
    if (!time) {
      if (charts != nullptr) charts->add(tweet.created_at, nullptr, nullptr);
      continue;
    }
    LocalFields local = clock.fieldsAt(*time);
    if (charts != nullptr) {
      if (charts->time() == ChartTime::kText && zone.zone() != nullptr) {
        LocalFields utc = fieldsOf(date::local_seconds{time->time_since_epoch()});
        charts->add(tweet.created_at, &utc, &local);
      } else {
        charts->add(tweet.created_at, &local, &local);
      }
    }
    ++calendar.week_hours[local.weekday][local.hour];
    std::int64_t month = std::int64_t{local.year} * 12 + (local.month - 1);
    if (months.empty()) {
      first = month;
      months.resize(1);
    } else if (month < first) {
      months.insert(months.begin(), static_cast<std::size_t>(first - month), KindCounts{});
      first = month;
    } else if (month - first >= static_cast<std::int64_t>(months.size())) {
      months.resize(static_cast<std::size_t>(month - first + 1));
    }
    months[static_cast<std::size_t>(month - first)].add(tweet.kind);
  }
  if (charts != nullptr) charts->finish();
  calendar.months.reserve(months.size());
  for (std::size_t i = 0; i < months.size(); ++i) {
    std::int64_t month = first + static_cast<std::int64_t>(i);
    std::int64_t year = month >= 0 ? month / 12 : (month - 11) / 12;
    auto month_of_year = static_cast<unsigned>(month - year * 12 + 1);
    std::string label = std::to_string(year);
    if (year >= 0 && year < 1000) label.insert(0, 4 - label.size(), '0');
    label += month_of_year < 10 ? "-0" : "-";
    label += std::to_string(month_of_year);
    calendar.months.push_back({std::move(label), months[i]});
  }
  return calendar;
}

}  // namespace

ActivityCalendar analyzeCalendar(const std::vector<Tweet>& tweets, const TimeZone& zone) {
  return calendarOf(tweets, zone, nullptr);
}

ActivityCalendar analyzeCalendar(const std::vector<Tweet>& tweets, const TimeZone& zone,
                                 ChartTime time, WeekCharts& charts) {
  ChartTally tally(time, charts);
  return calendarOf(tweets, zone, &tally);
}

WeekCharts analyzeCharts(const std::vector<Tweet>& tweets, const TimeZone& zone) {
  WeekCharts charts;
  ChartTally tally(ChartTime::kZone, charts);
  LocalClock clock(zone);
  for (const Tweet& tweet : tweets) {
    const std::optional<date::sys_seconds>& time = tweet.time;
    if (!time) continue;
    LocalFields local = clock.fieldsAt(*time);
    tally.add(tweet.created_at, &local, &local);
  }
  tally.finish();
  return charts;
}

}  // namespace flockscope
