// The query string of a user-timeline request.
#ifndef FLOCKSCOPE_API_QUERY_H_
#define FLOCKSCOPE_API_QUERY_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/timeline.h"

namespace flockscope {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// The keys of `query` that are sent, unescaped, in ascending byte order of
// their names: count, max_id, screen_name, since_id,
// tweet_mode; a 0 or empty value is
// left out, and tweet_mode is sent only for full texts.
Parameters queryParameters(const TimelineQuery& query);

// HTML-form escaping: ASCII letters, digits and "-._~" stay, a blank becomes
// "+", every other byte "%XX" with uppercase hex digits.
std::string formEscape(std::string_view text);

// RFC 5849 percent-encoding: as formEscape, but a blank becomes "%20".
std::string percentEncode(std::string_view text);

// "name=value" pairs of `parameters`, form-escaped, joined by "&".
std::string buildQueryString(const Parameters& parameters);

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_QUERY_H_
