/*
 * Parses a body's first JSON value into the caller's parser and reads text members as views into
 * that parser's memory, so both last only until its next parse.
 */
#include "api/jsonReading.h"

#include "api/decode.h"

namespace flockscope {
Result<simdjson::dom::element> parseFirstValue(simdjson::dom::parser& parser,
                                               const std::string& body) {
  simdjson::dom::element root;
  simdjson::error_code error = parser.parse(body).get(root);
  if (error) {
    std::size_t end = endOfFirstValue(body);
    std::size_t rest = end;
    while (rest < body.size() && isJsonBlank(body[rest])) ++rest;
    if (rest < body.size()) {
      // simdjson may read past the end it is given: capacity 200 and end 150 leave 50 bytes, under
      // the 64 needed, so it copies the value first.
      bool padded = body.capacity() - end >= simdjson::SIMDJSON_PADDING;
      error = parser.parse(body.data(), end, !padded).get(root);
    }
  }
  if (error)
    return std::unexpected(
        decodeFailure(std::string("not valid JSON: ") + simdjson::error_message(error)));
  return root;
}

Result<std::string_view> readText(simdjson::dom::element value) {
  std::string_view text;
  if (value.is_null()) return text;
  if (value.get_string().get(text)) return std::unexpected(decodeFailure("not a string"));
  return text;
}

}  // namespace flockscope
