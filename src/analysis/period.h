// The period of a report: the posts from one local date to another, both
// included, in the report's time zone.
#ifndef FLOCKSCOPE_ANALYSIS_PERIOD_H_
#define FLOCKSCOPE_ANALYSIS_PERIOD_H_

#include <date/date.h>

#include <optional>
#include <string_view>
#include <vector>

#include "analysis/postTime.h"
#include "base/failure.h"
#include "model/tweet.h"

namespace flockscope {

struct Period {
  std::optional<date::local_days> since;  // the first day; unset: no first day
  std::optional<date::local_days> until;  // the last day; unset: no last day

  bool bounded() const { return since || until; }
};

// A date "YYYY-MM-DD" (four, two and two digits, a day the month has); any
// other text is a kInvalid failure that quotes it.
Result<date::local_days> parseDate(std::string_view text);

// The period of the texts given, each unset when absent: kInvalid failures
// for a malformed date and for a first day after the last.
Result<Period> parsePeriod(std::optional<std::string_view> since,
                           std::optional<std::string_view> until);

// The instants of a period in a zone: the first second of its first day and
// the last second of its last day, each unset without that bound.
struct PeriodInstants {
  std::optional<date::sys_seconds> first;
  std::optional<date::sys_seconds> last;
};
PeriodInstants periodInstants(const Period& period, const TimeZone& zone);

// Whether `tweet` was posted within `period`, its date taken in `zone`. A
// post whose created_at cannot be read is within only an unbounded period.
bool inPeriod(const Tweet& tweet, const Period& period, const TimeZone& zone);

// The posts of `tweets` within `period`, in their order.
std::vector<Tweet> postsInPeriod(const std::vector<Tweet>& tweets, const Period& period,
                                 const TimeZone& zone);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_PERIOD_H_
