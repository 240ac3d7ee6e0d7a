// The time of a post's created_at, the form "Thu Dec 10 20:53:00 +0000 2015"
// in which the service and the archives give it.
#ifndef FLOCKSCOPE_BASE_CREATED_AT_H_
#define FLOCKSCOPE_BASE_CREATED_AT_H_

#include <chrono>
#include <optional>
#include <string_view>

namespace flockscope {

// The instant of a created_at in the form "Thu Dec 10 20:53:00 +0000 2015"
// (any offset "+hhmm" or "-hhmm"); nullopt for any other text, or a day the
// month does not have. The weekday name is not checked against the date.
std::optional<std::chrono::sys_seconds> parseCreatedAt(std::string_view text);

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_CREATED_AT_H_
