#include "api/decode.h"

#include <simdjson.h>

#include <charconv>

#include "api/jsonReading.h"

namespace flockscope {
namespace {

using simdjson::dom::element;

// An integer member, read exactly: null reads as 0; a number written with a
// fraction or exponent, or outside int64, is a failure.
Result<std::int64_t> readInt(element value) {
  std::int64_t number = 0;
  if (value.is_null()) return number;
  if (value.get_int64().get(number)) return decodeFailure("not an integer in int64 range");
  return number;
}

// The text field of `tweet` that the member `key` fills, if any.
std::string* textField(Tweet& tweet, std::string_view key) {
  if (key == "created_at") return &tweet.created_at;
  if (key == "source") return &tweet.source;
  if (key == "text") return &tweet.text;
  return nullptr;
}

// A user id written as decimal digits, or 0.
std::int64_t userIdOf(std::string_view text) {
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  return error == std::errc() && end == text.data() + text.size() && id > 0 ? id : 0;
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

Result<std::vector<Tweet>> decodeTimeline(const std::string& body, bool full_text) {
  Result<element> root = parseFirstValue(body);
  if (!root) return root.failure();
  std::vector<Tweet> tweets;
  if (root->is_null()) return tweets;
  simdjson::dom::array statuses;
  if (root->get_array().get(statuses)) return decodeFailure("the answer is not a JSON array");
  static_assert(kMaxStatusesPerAnswer == 1000, "the failure text names the limit");
  if (statuses.size() > kMaxStatusesPerAnswer) {
    return Failure{Failure::Kind::kLimit, "answer holds more than 1000 statuses"};
  }
  tweets.reserve(statuses.size());
  std::size_t index = 0;
  for (element status : statuses) {
    Tweet& tweet = tweets.emplace_back();
    auto wrongType = [&](std::string_view key) {
      return decodeFailure("status " + std::to_string(index) + ": member \"" + std::string(key) +
                           "\" has the wrong type");
    };
    if (!status.is_null()) {
      simdjson::dom::object members;
      if (status.get_object().get(members)) {
        return decodeFailure("status " + std::to_string(index) + " is not an object");
      }
      bool has_full_text = false;
      for (simdjson::dom::key_value_pair member : members) {
        if (full_text && member.key == "full_text") {
          // Only a string replaces the text; any other value is passed over.
          std::string_view text;
          if (!member.value.get_string().get(text)) {
            tweet.text.assign(text);
            has_full_text = true;
          }
        } else if (has_full_text && member.key == "text") {
          // The truncated text after the full one: checked, not kept.
          if (!readText(member.value)) return wrongType(member.key);
        } else if (member.key == "id") {
          Result<std::int64_t> id = readInt(member.value);
          if (!id) return wrongType(member.key);
          tweet.id = *id;
        } else if (member.key == "user") {
          // Only a user id written as digits is kept; anything else is none.
          std::string_view id;
          if (!member.value["id_str"].get_string().get(id)) tweet.user_id = userIdOf(id);
        } else if (std::string* field = textField(tweet, member.key)) {
          Result<std::string_view> text = readText(member.value);
          if (!text) return wrongType(member.key);
          field->assign(*text);
        }
      }
    }
    ++index;
  }
  return tweets;
}

Result<ServiceError> decodeServiceError(const std::string& body) {
  Result<element> root = parseFirstValue(body);
  if (!root) return root.failure();
  ServiceError result;
  if (root->is_null()) return result;
  simdjson::dom::object object;
  if (root->get_object().get(object)) return decodeFailure("the answer is not a JSON object");
  element errors;
  if (object["errors"].get(errors) || errors.is_null()) return result;
  simdjson::dom::array entries;
  if (errors.get_array().get(entries)) return decodeFailure("\"errors\" is not an array");
  for (element entry : entries) {
    ServiceError::Entry& decoded = result.errors.emplace_back();
    if (entry.is_null()) continue;
    simdjson::dom::object members;
    if (entry.get_object().get(members)) {
      return decodeFailure("an \"errors\" entry is not an object");
    }
    for (simdjson::dom::key_value_pair member : members) {
      auto wrongType = [] {
        return decodeFailure("an \"errors\" entry has a member of the wrong type");
      };
      if (member.key == "code") {
        Result<std::int64_t> code = readInt(member.value);
        if (!code) return wrongType();
        decoded.code = *code;
      } else if (member.key == "message") {
        Result<std::string_view> message = readText(member.value);
        if (!message) return wrongType();
        decoded.message.assign(*message);
      }
    }
  }
  return result;
}

std::string ServiceError::text() const {
  return "twitter: " + std::to_string(errors.front().code) + " " + errors.front().message;
}

Result<std::vector<Tweet>> decodeAnswer(long status, const std::string& body, bool full_text) {
  if (status == 204) return std::vector<Tweet>();
  if (status >= 200 && status <= 299) {
    Result<std::vector<Tweet>> tweets = decodeTimeline(body, full_text);
    if (tweets || tweets.failure().kind != Failure::Kind::kDecode) return tweets;
    return decodeFailure("undecodable timeline (HTTP status " + std::to_string(status) +
                         "): " + tweets.failure().message);
  }
  Result<ServiceError> service = decodeServiceError(body);
  if (service && !service->errors.empty()) {
    return Failure{Failure::Kind::kService, service->text()};
  }
  return Failure{Failure::Kind::kHttpStatus, "HTTP status " + std::to_string(status)};
}

}  // namespace flockscope
