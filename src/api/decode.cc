#include "api/decode.h"

#include <simdjson.h>

namespace flockscope {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// One parser for the process: it keeps its buffers from one answer to the
// next, so decoding a page allocates only the records.
simdjson::dom::parser& sharedParser() {
  static simdjson::dom::parser parser;
  return parser;
}

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Parses the first JSON value of `body`. The whole body is tried first, as
// it nearly always holds a single value; only when that fails is the first
// value cut out and parsed alone.
simdjson::error_code parseFirstValue(const std::string& body, element& root) {
  simdjson::error_code error = sharedParser().parse(body).get(root);
  if (!error) return error;
  std::size_t end = endOfFirstValue(body);
  std::size_t rest = end;
  while (rest < body.size() && isJsonBlank(body[rest])) ++rest;
  if (rest == body.size()) return error;
  bool padded = body.capacity() - end >= simdjson::SIMDJSON_PADDING;
  return sharedParser().parse(body.data(), end, !padded).get(root);
}

std::string describe(simdjson::error_code error) {
  return std::string("not valid JSON: ") + simdjson::error_message(error);
}

// Reads a text member: null leaves it empty, a string is copied, any other
// type is an error.
bool readText(element value, std::string& field) {
  if (value.is_null()) {
    field.clear();
    return true;
  }
  std::string_view text;
  if (value.get_string().get(text)) return false;
  field.assign(text);
  return true;
}

// Reads an integer member exactly: null gives 0; a number written with a
// fraction or exponent, or outside int64, is an error.
bool readInt(element value, std::int64_t& field) {
  if (value.is_null()) {
    field = 0;
    return true;
  }
  return !value.get_int64().get(field);
}

}  // namespace

std::size_t endOfFirstValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isJsonBlank(text[i])) ++i;
  if (i == text.size()) return i;
  auto skipString = [&](std::size_t at) {  // at: the opening quote
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\\') {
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
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return text.size();
}

Decoded<std::vector<Tweet>> decodeTimeline(const std::string& body) {
  element root;
  if (auto error = parseFirstValue(body, root)) return DecodeError{describe(error)};
  std::vector<Tweet> tweets;
  if (root.is_null()) return tweets;
  simdjson::dom::array statuses;
  if (root.get_array().get(statuses)) {
    return DecodeError{"the answer is not a JSON array"};
  }
  tweets.reserve(statuses.size());
  std::size_t index = 0;
  for (element status : statuses) {
    Tweet& tweet = tweets.emplace_back();
    if (status.is_null()) {
      ++index;
      continue;
    }
    simdjson::dom::object members;
    if (status.get_object().get(members)) {
      return DecodeError{"status " + std::to_string(index) + " is not an object"};
    }
    for (simdjson::dom::key_value_pair member : members) {
      bool ok = true;
      if (member.key == "created_at") {
        ok = readText(member.value, tweet.created_at);
      } else if (member.key == "id") {
        ok = readInt(member.value, tweet.id);
      } else if (member.key == "source") {
        ok = readText(member.value, tweet.source);
      } else if (member.key == "text") {
        ok = readText(member.value, tweet.text);
      }
      if (!ok) {
        return DecodeError{"status " + std::to_string(index) + ": member \"" +
                           std::string(member.key) + "\" has the wrong type"};
      }
    }
    ++index;
  }
  return tweets;
}

Decoded<ServiceError> decodeServiceError(const std::string& body) {
  element root;
  if (auto error = parseFirstValue(body, root)) return DecodeError{describe(error)};
  ServiceError result;
  if (root.is_null()) return result;
  simdjson::dom::object object;
  if (root.get_object().get(object)) return DecodeError{"the answer is not a JSON object"};
  element errors;
  if (object["errors"].get(errors) || errors.is_null()) return result;
  simdjson::dom::array entries;
  if (errors.get_array().get(entries)) return DecodeError{"\"errors\" is not an array"};
  for (element entry : entries) {
    ServiceError::Entry& decoded = result.errors.emplace_back();
    if (entry.is_null()) continue;
    simdjson::dom::object members;
    if (entry.get_object().get(members)) {
      return DecodeError{"an \"errors\" entry is not an object"};
    }
    for (simdjson::dom::key_value_pair member : members) {
      bool ok = true;
      if (member.key == "code") {
        ok = readInt(member.value, decoded.code);
      } else if (member.key == "message") {
        ok = readText(member.value, decoded.message);
      }
      if (!ok) return DecodeError{"an \"errors\" entry has a member of the wrong type"};
    }
  }
  return result;
}

std::string ServiceError::text() const {
  return "twitter: " + std::to_string(errors.front().code) + " " + errors.front().message;
}

TimelinePage decodeAnswer(long status, const std::string& body) {
  TimelinePage page;
  if (status == 204) return page;
  if (status >= 200 && status <= 299) {
    auto tweets = decodeTimeline(body);
    if (tweets) {
      page.tweets = std::move(*tweets);
    } else {
      page.error = FetchError{
          FetchError::Kind::kDecode,
          "undecodable timeline (HTTP status " + std::to_string(status) + "): " + tweets.error()};
    }
    return page;
  }
  auto service = decodeServiceError(body);
  if (service && !service->errors.empty()) {
    page.error = FetchError{FetchError::Kind::kService, service->text()};
  } else {
    page.error = FetchError{FetchError::Kind::kHttpStatus, "HTTP status " + std::to_string(status)};
  }
  return page;
}

}  // namespace flockscope
