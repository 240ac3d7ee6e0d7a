#include "analysis/activityCalendar.h"

#include <string>
#include <utility>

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

ActivityCalendar analyzeCalendar(const std::vector<Tweet>& tweets, const TimeZone& zone) {
  ActivityCalendar calendar;
  LocalClock clock(zone);
  // Months are counted by their number since year 0 in a vector from
  // `first`; one outside it widens it.
  std::vector<KindCounts> months;
  std::int64_t first = 0;
  for (const Tweet& tweet : tweets) {
    calendar.kinds.add(tweet.kind);
    auto time = parseCreatedAt(tweet.created_at);
    if (!time) continue;
    LocalFields local = clock.fieldsAt(*time);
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

}  // namespace flockscope
