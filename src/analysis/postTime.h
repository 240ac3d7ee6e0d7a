// Post times: a time zone found by its name, and the calendar fields (year,
// month, day, weekday, hour) and the local text of a time seen in that zone. Zones come from the
// system's time zone database.
#ifndef FLOCKSCOPE_ANALYSIS_POST_TIME_H_
#define FLOCKSCOPE_ANALYSIS_POST_TIME_H_

#include <date/date.h>
#include <date/tz.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace flockscope {

// The calendar fields of a time in one zone.
struct LocalFields {
  int year = 1970;
  unsigned month = 1;    // 1 to 12
  unsigned day = 1;      // 1 to 31
  unsigned weekday = 0;  // 0 Monday to 6 Sunday
  unsigned hour = 0;     // 0 to 23

  bool operator==(const LocalFields&) const = default;
};

// The calendar fields of a local time.
LocalFields fieldsOf(date::local_seconds local);

// A time zone of the database, or UTC.
class TimeZone {
 public:
  TimeZone() = default;  // UTC

  // The zone of an IANA name ("Europe/Madrid"); "UTC" needs no database. An
  // unknown name is a kInvalid failure that names it; a database that cannot
  // be read is a kSystem failure.
  static Result<TimeZone> byName(std::string_view name);

  // The name it was found by, "UTC" for the default.
  const std::string& name() const { return name_; }

  // The local time of an instant in the zone.
  date::local_seconds toLocal(date::sys_seconds time) const;
  LocalFields fieldsAt(date::sys_seconds time) const { return fieldsOf(toLocal(time)); }
  // The first instant whose local time is `local` (the earlier of two when
  // the clock was set back), or, for a local time the clock skipped, the
  // instant it skipped it at.
  date::sys_seconds firstInstantOf(date::local_seconds local) const;

  // The zone's rules; nullptr for UTC.
  const date::time_zone* zone() const { return zone_; }

 private:
  const date::time_zone* zone_ = nullptr;
  std::string name_ = "UTC";
};

// The local time of `time` in `zone` as "YYYY-MM-DD HH:MM", or its date
// alone without `with_time` (the year as written in decimal, unpadded).
std::string localTimeText(date::sys_seconds time, const TimeZone& zone, bool with_time);

// Turns many instants of one zone into local time, keeping the span of the
// last one's offset so that instants close together look the rules up once.
class LocalClock {
 public:
  explicit LocalClock(const TimeZone& zone) : zone_(zone.zone()) {}

  date::local_seconds toLocal(date::sys_seconds time);
  LocalFields fieldsAt(date::sys_seconds time) { return fieldsOf(toLocal(time)); }

 private:
  const date::time_zone* zone_;
  date::sys_seconds begin_{};  // the span [begin_, end_) of offset_
  date::sys_seconds end_{};
  std::chrono::seconds offset_{0};
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_POST_TIME_H_
