// What the decoders of answers share: reading the first JSON value of a body
// and its text members, and the shape of a decoding failure.
#ifndef FLOCKSCOPE_API_JSON_READING_H_
#define FLOCKSCOPE_API_JSON_READING_H_

#include <simdjson.h>

#include <string>
#include <string_view>

#include "base/failure.h"

namespace flockscope {

// The white space JSON allows between values.
inline bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline Failure decodeFailure(std::string message) {
  return Failure{Failure::Kind::kDecode, std::move(message)};
}

// Parses the first JSON value of `body` with `parser`; the element lives
// until the parser's next parse. The whole body is tried first, as it nearly always holds a single
// value; only when that fails is the first value cut out and parsed alone. A body with 64 bytes of
// spare capacity after its end is parsed in place.
Result<simdjson::dom::element> parseFirstValue(simdjson::dom::parser& parser,
                                               const std::string& body);

// A text member: null reads as the empty text, any type but a string is a
// failure.
Result<std::string_view> readText(simdjson::dom::element value);

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_JSON_READING_H_
