/*
 * Counts posts by kind, month, weekday and hour, one post at a time. CalendarCounter keeps a
 * gapless run of months that grows at either end, and turns the month numbers into labels only in
 * finish. WeekChartCounter adds to label tables directly or, for a zone, to plain arrays that
 * finish turns into table entries.
 */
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

// "YYYY-MM" of a month numbered from year 0.
std::string monthLabel(std::int64_t month) {
  // Rounds down for negative months too: month -1 gives year (-1 - 11) / 12 = -1 and month -1 + 12
  // + 1 = 12.
  std::int64_t year = month >= 0 ? month / 12 : (month - 11) / 12;
  auto month_of_year = static_cast<unsigned>(month - year * 12 + 1);
  std::string label = std::to_string(year);
  // Pads to four digits, so year 987 becomes "0987".
  if (year >= 0 && year < 1000) label.insert(0, 4 - label.size(), '0');
  label += month_of_year < 10 ? "-0" : "-";
  label += std::to_string(month_of_year);
  return label;
}

}  // namespace

void CalendarCounter::add(PostKind kind, const LocalFields* local) {
  calendar_.kinds.add(kind);
  if (local == nullptr) return;
  ++calendar_.week_hours[local->weekday][local->hour];
  // March 2024 is 2024 * 12 + 2 = 24290, which monthLabel turns back into "2024-03".
  std::int64_t month = std::int64_t{local->year} * 12 + (local->month - 1);
  if (months_.empty()) {
    first_ = month;
    months_.resize(1);
  } else if (month < first_) {
    // With first_ at 24290, a post of month 24288 puts two empty months in front. first_ moves
    // only afterwards, as the number to insert depends on its old value.
    months_.insert(months_.begin(), static_cast<std::size_t>(first_ - month), KindCounts{});
    first_ = month;
  } else if (month - first_ >= static_cast<std::int64_t>(months_.size())) {
    // Months skipped over are filled with zero counts, so an index is always month - first_.
    months_.resize(static_cast<std::size_t>(month - first_ + 1));
  }
  months_[static_cast<std::size_t>(month - first_)].add(kind);
}

ActivityCalendar CalendarCounter::finish() const {
  ActivityCalendar calendar;
  calendar.kinds = calendar_.kinds;
  calendar.week_hours = calendar_.week_hours;
  calendar.months.reserve(months_.size());
  for (std::size_t i = 0; i < months_.size(); ++i) {
    calendar.months.push_back({monthLabel(first_ + static_cast<std::int64_t>(i)), months_[i]});
  }
  return calendar;
}

void WeekChartCounter::add(const Tweet& tweet, const LocalFields* local) {
  if (time_ == ChartTime::kZone) {
    if (local == nullptr) return;
    ++days_[local->weekday];
    ++hours_[local->hour];
    return;
  }
  std::string_view text = tweet.created_at;
  // `text` is only a view, so the made text is kept in text_ while the fields are read from it.
  if (text.empty() && tweet.time) {
    text_ = createdAtText(tweet);
    text = text_;
  }
  addOccurrence(charts_.days, dayField(text));
  // A text without an hour still counts in the weekday table, so the two totals can differ.
  if (std::optional<std::string_view> hour = hourField(text)) addOccurrence(charts_.hours, *hour);
}

// Moves the tables out, so the counter is spent after this call.
WeekCharts WeekChartCounter::finish() && {
  for (std::size_t day = 0; day < days_.size(); ++day) {
    // Weekdays and hours without posts get no entry. For ChartTime::kText both arrays are still
    // all zero, and the loops add nothing.
    if (days_[day] != 0) charts_.days[std::string(week[day])] += days_[day];
  }
  for (std::size_t hour = 0; hour < hours_.size(); ++hour) {
    if (hours_[hour] != 0) charts_.hours[std::string(kHourLabels[hour])] += hours_[hour];
  }
  return std::move(charts_);
}

}  // namespace flockscope
