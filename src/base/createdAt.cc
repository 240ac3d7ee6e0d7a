/*
 * Checks the length and the fixed separators first, so that later reads at constant offsets stay
 * inside the text, then adds the seconds of the day to the days since the epoch and removes the
 * zone offset.
 */
#include "base/createdAt.h"

#include <chrono>

namespace flockscope {
namespace {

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
  // A match must start on a multiple of 3: "anF" is found at 1 and refused, while "Mar" at 6 gives
  // month 6 / 3 + 1 = 3.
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
  if (!date.ok()) return std::nullopt;
  std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  // Second 60 runs into the next minute: 23:59:60 equals 00:00:00 of the next day.
  std::int64_t local = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  std::int64_t offset = (*offset_hours * 60 + *offset_minutes) * 60;
  // A zone ahead of UTC shows a later clock, so plus is subtracted: 20:53 +0200 is 18:53 UTC.
  return text[20] == '+' ? local - offset : local + offset;
}

}  // namespace flockscope
