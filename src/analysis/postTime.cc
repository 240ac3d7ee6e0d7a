#include "analysis/postTime.h"

#include <stdexcept>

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

std::optional<date::sys_seconds> parseCreatedAt(std::string_view text) {
  // "Www Mmm dd hh:mm:ss +hhmm yyyy"
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (text.size() != 30 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':' || text[19] != ' ' || text[25] != ' ' ||
      (text[20] != '+' && text[20] != '-')) {
    return std::nullopt;
  }
  std::size_t month = kMonths.find(text.substr(4, 3));
  if (month == std::string_view::npos || month % 3 != 0) return std::nullopt;
  auto day = digits(text, 8, 2), hour = digits(text, 11, 2), minute = digits(text, 14, 2),
       second = digits(text, 17, 2), offset_hours = digits(text, 21, 2),
       offset_minutes = digits(text, 23, 2), year = digits(text, 26, 4);
  if (!day || !hour || !minute || !second || !offset_hours || !offset_minutes || !year ||
      *hour > 23 || *minute > 59 || *second > 60 || *offset_minutes > 59) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(month / 3 + 1)},
                           date::day{static_cast<unsigned>(*day)}};
  if (!ymd.ok()) return std::nullopt;
  auto offset = std::chrono::minutes{*offset_hours * 60 + *offset_minutes};
  auto local = date::sys_days{ymd} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
               std::chrono::seconds{*second};
  return text[20] == '+' ? local - offset : local + offset;
}

LocalFields fieldsOf(date::local_seconds local) {
  auto days = date::floor<date::days>(local);
  date::year_month_day ymd{days};
  LocalFields fields;
  fields.year = static_cast<int>(ymd.year());
  fields.month = static_cast<unsigned>(ymd.month());
  fields.day = static_cast<unsigned>(ymd.day());
  // iso_encoding: Monday 1 to Sunday 7.
  fields.weekday = date::weekday{days}.iso_encoding() - 1;
  fields.hour =
      static_cast<unsigned>(std::chrono::duration_cast<std::chrono::hours>(local - days).count());
  return fields;
}

Result<TimeZone> TimeZone::byName(std::string_view name) {
  TimeZone zone;
  if (name == "UTC") return zone;
  try {
    zone.zone_ = date::locate_zone(name);
  } catch (const std::runtime_error& error) {
    // locate_zone throws the same type for an unknown name and for a database
    // it cannot read; only a readable database can say which it was.
    try {
      (void)date::get_tzdb();
    } catch (const std::exception& unreadable) {
      return Failure{Failure::Kind::kSystem,
                     std::string("time zone database: ") + unreadable.what()};
    }
    return Failure{Failure::Kind::kInvalid, "unknown time zone '" + std::string(name) + "'"};
  }
  zone.name_ = std::string(name);
  return zone;
}

date::local_seconds TimeZone::toLocal(date::sys_seconds time) const {
  if (zone_ == nullptr) return date::local_seconds{time.time_since_epoch()};
  return zone_->to_local(time);
}

date::sys_seconds TimeZone::firstInstantOf(date::local_seconds local) const {
  if (zone_ == nullptr) return date::sys_seconds{local.time_since_epoch()};
  // A local time skipped by a change of offset comes to the change itself.
  return zone_->to_sys(local, date::choose::earliest);
}

date::local_seconds LocalClock::toLocal(date::sys_seconds time) {
  if (zone_ == nullptr) return date::local_seconds{time.time_since_epoch()};
  if (time < begin_ || time >= end_) {
    date::sys_info info = zone_->get_info(time);
    begin_ = info.begin;
    end_ = info.end;
    offset_ = info.offset;
  }
  return date::local_seconds{(time + offset_).time_since_epoch()};
}

}  // namespace flockscope
