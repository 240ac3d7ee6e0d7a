// Post times written "Thu Dec 10 20:53:00 +0000 2015", the form a v1.1
// status, a saved status and an archive's post give their created_at in: the
// one reader of that form.
#ifndef FLOCKSCOPE_BASE_CREATED_AT_H_
#define FLOCKSCOPE_BASE_CREATED_AT_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace flockscope {

// The instant of `text`, "Www Mmm dd hh:mm:ss +hhmm yyyy" (any offset "+hhmm"
// or "-hhmm" with minutes 00-59), in seconds since the Unix epoch; nullopt for
// any other text: a month name not of the twelve, hours over 23, minutes over
// 59, seconds over 60, or a day the month does not have. The weekday name is
// not checked against the date.
std::optional<std::int64_t> createdAtSeconds(std::string_view text);
// The same as a time point.
std::optional<std::chrono::sys_seconds> createdAtTime(std::string_view text);

// `time` in that form, in UTC ("+0000"), the year in four digits.
std::string createdAtTextOf(std::chrono::sys_seconds time);

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_CREATED_AT_H_
