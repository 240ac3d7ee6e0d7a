/*
 * Finds and parses the first JSON value of a body, and reads text and integer members from parsed
 * elements. endOfFirstValue only measures; parseFirstValue leaves it to the parser to judge
 * whether the measured bytes are valid.
 */
#include "records/jsonReading.h"

namespace flockscope {

std::size_t endOfFirstValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isJsonBlank(text[i])) ++i;
  if (i == text.size()) return i;
  auto skipString = [&](std::size_t at) {  // at: the opening quote
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++at;
      } else if (text[at] == '"') {
        return at + 1;
      }
    }
    return text.size();
  };
  char first = text[i];
  if (first == '"') return skipString(i);
  if (first != '[' && first != '{') {
    // A number or literal runs up to the next blank, bracket, comma, colon or quote: "12,3" ends
    // at 2.
    while (i < text.size() && !isJsonBlank(text[i]) && text[i] != '[' && text[i] != '{' &&
           text[i] != ']' && text[i] != '}' && text[i] != ',' && text[i] != ':' && text[i] != '"') {
      ++i;
    }
    return i;
  }
  std::size_t depth = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      i = skipString(i);
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // Both bracket kinds share one count, so "[}" counts as closed. The scan starts on an
      // opening bracket, so depth is at least 1 here.
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return text.size();
}

Result<simdjson::dom::element> parseFirstValue(simdjson::dom::parser& parser,
                                               const std::string& body) {
  simdjson::dom::element root;
  simdjson::error_code error = parser.parse(body).get(root);
  if (error) {
    std::size_t end = endOfFirstValue(body);
    std::size_t rest = end;
    while (rest < body.size() && isJsonBlank(body[rest])) ++rest;
    // With nothing after the first value a second parse would fail alike, so the first error
    // stands.
    if (rest < body.size()) {
      // The parser reads past the end of its input; without enough room behind `end` it is told to
      // copy the bytes first.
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

Result<std::int64_t> readInt(simdjson::dom::element value) {
  std::int64_t number = 0;
  if (value.is_null()) return number;
  if (value.get_int64().get(number))
    return std::unexpected(decodeFailure("not an integer in int64 range"));
  return number;
}

}  // namespace flockscope
