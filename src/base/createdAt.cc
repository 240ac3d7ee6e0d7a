/*
 * Converts between the fixed 30-character post time and Unix seconds. Reading goes from layout to
 * numbers to calendar date, and gives up with nullopt at the first step that fails; only then is
 * the zone offset taken out. Writing starts from a UTC time point and needs no offset arithmetic.
 */
#include "base/createdAt.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace flockscope {
namespace {

// Does not check bounds: the caller must know that `at + count` lies within `text`, which the
// length test in createdAtSeconds ensures. Signs and blanks are refused.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> createdAtSeconds(std::string_view text) {
  // "Www Mmm dd hh:mm:ss +hhmm yyyy"
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (text.size() != 30 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':' || text[19] != ' ' || text[25] != ' ' ||
      (text[20] != '+' && text[20] != '-')) {
    return std::nullopt;
  }
  std::size_t month = kMonths.find(text.substr(4, 3));
  // A match counts only at a multiple of 3, where a name starts: "Dec" is found at 33 and gives
  // month 12, while "anF" is found at 1 and is refused.
  if (month == std::string_view::npos || month % 3 != 0) return std::nullopt;
  auto day = digits(text, 8, 2), hour = digits(text, 11, 2), minute = digits(text, 14, 2),
       second = digits(text, 17, 2), offset_hours = digits(text, 21, 2),
       offset_minutes = digits(text, 23, 2), year = digits(text, 26, 4);
  if (!day || !hour || !minute || !second || !offset_hours || !offset_minutes || !year ||
      *hour > 23 || *minute > 59 || *second > 60 || *offset_minutes > 59) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year{*year},
                                   std::chrono::month{static_cast<unsigned>(month / 3 + 1)},
                                   std::chrono::day{static_cast<unsigned>(*day)}};
  // Refuses what the two digits alone let through, such as day 00 or 30 February.
  if (!date.ok()) return std::nullopt;
  std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  std::int64_t offset = (*offset_hours * 60 + *offset_minutes) * 60;
  // A zone with "+" is ahead of UTC, so its offset is subtracted: 20:53 +0200 becomes 18:53 UTC.
  return text[20] == '+' ? local - offset : local + offset;
}

std::optional<std::chrono::sys_seconds> createdAtTime(std::string_view text) {
  std::optional<std::int64_t> seconds = createdAtSeconds(text);
  if (!seconds) return std::nullopt;
  return std::chrono::sys_seconds{std::chrono::seconds{*seconds}};
}

std::string createdAtTextOf(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: second -1
  // falls on 31 December 1969 at 23:59:59.
  sys_days day = floor<days>(time);
  year_month_day date{day};
  hh_mm_ss clock{time - day};
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02u %02d:%02d:%02d +0000 %04d",
                kDays[weekday(day).c_encoding()], kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(date.year()));
  return text;
}

}  // namespace flockscope
