// What every reader of JSON records shares: the white space between values,
// the end of a body's first value and its parsing, and the reading of text
// and integer members, with the shape of a decoding failure.
#ifndef FLOCKSCOPE_RECORDS_JSON_READING_H_
#define FLOCKSCOPE_RECORDS_JSON_READING_H_

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace flockscope {

// Whether `c` is white space JSON allows between values: space, tab, line
// feed or carriage return.
constexpr bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A kDecode failure with `message`.
inline Failure decodeFailure(std::string message) {
  return Failure{Failure::Kind::kDecode, std::move(message)};
}

// The end of the first JSON value of `text` (an offset past its last byte),
// found by scanning brackets and strings; text.size() if it does not end.
std::size_t endOfFirstValue(std::string_view text);

// Parses the first JSON value of `body` with `parser`; the element lives
// until the parser's next parse. The whole body is tried first, as it nearly
// always holds a single value; only when that fails is the first value cut
// out and parsed alone. A body with 64 bytes of spare capacity after its end
// is parsed in place.
Result<simdjson::dom::element> parseFirstValue(simdjson::dom::parser& parser,
                                               const std::string& body);

// A text member: null reads as the empty text, any type but a string is a
// failure.
Result<std::string_view> readText(simdjson::dom::element value);

// An integer member, read exactly: null reads as 0; a number written with a
// fraction or exponent, or outside int64, is a failure.
Result<std::int64_t> readInt(simdjson::dom::element value);

}  // namespace flockscope

#endif  // FLOCKSCOPE_RECORDS_JSON_READING_H_
