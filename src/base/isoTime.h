// UTC times written "YYYY-MM-DDTHH:MM:SS[.fraction]Z" (ISO 8601, as the v2
// answers and an archive's long posts give them): the one reader of that
// form, and the text of a time in it.
#ifndef FLOCKSCOPE_BASE_ISO_TIME_H_
#define FLOCKSCOPE_BASE_ISO_TIME_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace flockscope {

// How strictly the form is read. Both want the dashes, the T, the colons and
// the final Z in their places, a valid date of years 0000-9999, hours 00-23
// and minutes 00-59.
enum class IsoTimeRules : std::uint8_t {
  kExact,    // seconds 00-59; between them and the Z nothing or '.' and 1 to 9 digits
  kLenient,  // seconds 00-60; anything between them and the Z
};

struct IsoTime {
  std::chrono::year_month_day date;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The fields of `time`; nullopt when it is not of the form `rules` allow.
std::optional<IsoTime> readIsoTime(std::string_view time, IsoTimeRules rules);

// `time` in seconds since the Unix epoch (the fraction dropped).
std::optional<std::int64_t> isoTimeSeconds(std::string_view time, IsoTimeRules rules);

// `seconds` since the Unix epoch as "YYYY-MM-DDTHH:MM:SSZ" (RFC 3339, UTC),
// for years 0000 to 9999; a time outside them is written at their edge.
std::string isoTimeText(std::int64_t seconds);

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_ISO_TIME_H_
