/*
 * Turns instants into a zone's local time and back, and cuts local times into calendar fields or
 * text. A null zone pointer stands for UTC, in which case the count of seconds is carried over as
 * it is and the database is not consulted. TimeZone asks its zone's rules on each conversion,
 * while LocalClock remembers the last span of constant offset and so changes its own state in
 * toLocal.
 */
#include "analysis/postTime.h"

#include <stdexcept>

namespace flockscope {

LocalFields fieldsOf(date::local_seconds local) {
  // floor rounds down even before 1970: one second before the epoch falls on 1969-12-31, hour 23,
  // where truncation would give day 0 and a negative remainder.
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
      return std::unexpected(
          Failure{Failure::Kind::kSystem, std::string("time zone database: ") + unreadable.what()});
    }
    return std::unexpected(
        Failure{Failure::Kind::kInvalid, "unknown time zone '" + std::string(name) + "'"});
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

namespace {

std::string twoDigits(unsigned value) {
  // 7 gives "07"; a value above 99 keeps only its last two digits.
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::string localTimeText(date::sys_seconds time, const TimeZone& zone, bool with_time) {
  const date::local_seconds local = zone.toLocal(time);
  const date::local_days day = date::floor<date::days>(local);
  const date::year_month_day ymd(day);
  // Whole minutes since local midnight, seconds dropped: 13:05:59 gives 785, written as 13 and 05.
  const auto minutes = date::floor<std::chrono::minutes>(local - day).count();
  std::string out = std::to_string(static_cast<int>(ymd.year()));
  out += '-';
  out += twoDigits(static_cast<unsigned>(ymd.month()));
  out += '-';
  out += twoDigits(static_cast<unsigned>(ymd.day()));
  if (with_time) {
    out += ' ';
    out += twoDigits(static_cast<unsigned>(minutes / 60));
    out += ':';
    out += twoDigits(static_cast<unsigned>(minutes % 60));
  }
  return out;
}

date::local_seconds LocalClock::toLocal(date::sys_seconds time) {
  if (zone_ == nullptr) return date::local_seconds{time.time_since_epoch()};
  // begin_ and end_ start out equal, an empty span, so the first call always looks the offset up;
  // end_ itself belongs to the next span.
  if (time < begin_ || time >= end_) {
    date::sys_info info = zone_->get_info(time);
    begin_ = info.begin;
    end_ = info.end;
    offset_ = info.offset;
  }
  return date::local_seconds{(time + offset_).time_since_epoch()};
}

}  // namespace flockscope
