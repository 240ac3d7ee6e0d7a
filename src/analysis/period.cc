/*
 * Reads the first and last day of a report and decides which posts fall between them. parsePeriod
 * checks the texts through parseDate and refuses reversed bounds. inPeriod compares a post's local
 * date with the days, while periodInstants turns the same days into instants; both need the
 * report's zone, since a day begins at different instants in different zones.
 */
#include "analysis/period.h"

#include <string>

namespace flockscope {
namespace {

Failure notADate(std::string_view text) {
  return Failure{Failure::Kind::kInvalid, "not a date (YYYY-MM-DD): '" + std::string(text) + "'"};
}

std::string dateText(date::local_days day) { return date::format("%F", day); }

}  // namespace

Result<date::local_days> parseDate(std::string_view text) {
  // The length is checked first, so the fixed positions read here and below exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::unexpected(notADate(text));
  int fields[3] = {0, 0, 0};
  std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int f = 0; f < 3; ++f) {
    for (std::size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::unexpected(notADate(text));
      fields[f] = fields[f] * 10 + (text[i] - '0');
    }
  }
  date::year_month_day ymd{date::year{fields[0]}, date::month{static_cast<unsigned>(fields[1])},
                           date::day{static_cast<unsigned>(fields[2])}};
  // Digits alone do not make a day: "2023-02-29" is refused here, "2024-02-29" passes.
  if (!ymd.ok()) return std::unexpected(notADate(text));
  return date::local_days{ymd};
}

Result<Period> parsePeriod(std::optional<std::string_view> since,
                           std::optional<std::string_view> until) {
  Period period;
  if (since) {
    auto day = parseDate(*since);
    if (!day) return std::unexpected(day.error());
    period.since = *day;
  }
  if (until) {
    auto day = parseDate(*until);
    if (!day) return std::unexpected(day.error());
    period.until = *day;
  }
  // Equal dates are allowed and make a period of one day.
  if (period.since && period.until && *period.since > *period.until) {
    return std::unexpected(Failure{Failure::Kind::kInvalid,
                                   "the period starts after it ends: " + dateText(*period.since) +
                                       " is after " + dateText(*period.until)});
  }
  return period;
}

PeriodInstants periodInstants(const Period& period, const TimeZone& zone) {
  PeriodInstants instants;
  if (period.since) instants.first = zone.firstInstantOf(date::local_seconds{*period.since});
  if (period.until) {
    // Taken back from the start of the next day, not by adding 24 hours, because a clock change
    // makes a local day shorter or longer.
    auto next_day = date::local_seconds{*period.until + date::days{1}};
    instants.last = zone.firstInstantOf(next_day) - std::chrono::seconds{1};
  }
  return instants;
}

bool inPeriod(const Tweet& tweet, const Period& period, const TimeZone& zone) {
  // Comes before the look at the time, so an unbounded period keeps posts without one.
  if (!period.bounded()) return true;
  const std::optional<date::sys_seconds>& time = tweet.time;
  if (!time) return false;
  // floor rounds towards the past, so times before 1970 also land on their own day.
  auto day = date::floor<date::days>(zone.toLocal(*time));
  return (!period.since || day >= *period.since) && (!period.until || day <= *period.until);
}

std::vector<Tweet> postsInPeriod(const std::vector<Tweet>& tweets, const Period& period,
                                 const TimeZone& zone) {
  std::vector<Tweet> kept;
  for (const Tweet& tweet : tweets) {
    if (inPeriod(tweet, period, zone)) kept.push_back(tweet);
  }
  return kept;
}

}  // namespace flockscope
