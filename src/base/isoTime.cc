/*
 * Reads ISO 8601 UTC text into checked calendar fields, turns those fields into Unix seconds, and
 * writes seconds back as text. Both readers share readIsoTime, so a text is accepted or refused
 * alike by either under the same rules.
 */
#include "base/isoTime.h"

#include <algorithm>
#include <cstdio>

#include "base/decimalId.h"

namespace flockscope {
namespace {

// Two digits of `text` at `at` as a number, or -1.
int twoDigits(std::string_view text, std::size_t at) {
  // Reads two characters unchecked, so `at + 1` must be inside `text`; the minimum length tested
  // in readIsoTime guarantees it.
  char high = text[at];
  char low = text[at + 1];
  if (high < '0' || high > '9' || low < '0' || low > '9') return -1;
  return (high - '0') * 10 + (low - '0');
}

}  // namespace

std::optional<IsoTime> readIsoTime(std::string_view time, IsoTimeRules rules) {
  if (time.size() < 20 || time[4] != '-' || time[7] != '-' || time[10] != 'T' || time[13] != ':' ||
      time[16] != ':' || time.back() != 'Z') {
    return std::nullopt;
  }
  bool exact = rules == IsoTimeRules::kExact;
  // What lies between the seconds and the final Z: empty at the minimum length of 20, ".25" for a
  // text ending in "00.25Z".
  std::string_view fraction = time.substr(19, time.size() - 20);
  // The size counts the dot, so 2 to 10 characters mean 1 to 9 digits, and a lone "." is refused.
  if (exact && !fraction.empty() &&
      (fraction.size() < 2 || fraction.size() > 10 || fraction[0] != '.' ||
       !isDecimalDigits(fraction.substr(1)))) {
    return std::nullopt;
  }
  int century = twoDigits(time, 0);
  int year_in_century = twoDigits(time, 2);
  int month = twoDigits(time, 5);
  int day = twoDigits(time, 8);
  int hour = twoDigits(time, 11);
  int minute = twoDigits(time, 14);
  int second = twoDigits(time, 17);
  // Month and day are tested here only for being digits; their upper bounds and zero are left to
  // date.ok(). The halves of the year are tested before they are combined, since a -1 would be
  // lost in the sum.
  if (century < 0 || year_in_century < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > (exact ? 59 : 60)) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(century * 100 + year_in_century),
                                   std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return IsoTime{date, hour, minute, second};
}

std::optional<std::int64_t> isoTimeSeconds(std::string_view time, IsoTimeRules rules) {
  std::optional<IsoTime> fields = readIsoTime(time, rules);
  if (!fields) return std::nullopt;
  std::int64_t days = std::chrono::sys_days(fields->date).time_since_epoch().count();
  // A second of 60, possible under kLenient, runs into the next minute: 23:59:60 equals 00:00:00
  // of the following day.
  return days * 86400 + fields->hour * 3600 + fields->minute * 60 + fields->second;
}

std::string isoTimeText(std::int64_t seconds) {
  using namespace std::chrono;
  constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  // Clamping first keeps the year within four digits without a sign.
  sys_seconds time{std::chrono::seconds{std::clamp(seconds, kFirst, kLast)}};
  sys_days day = floor<days>(time);
  year_month_day date{day};
  hh_mm_ss clock{time - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace flockscope
