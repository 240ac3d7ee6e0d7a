/*
 * Turns the body of an HTTP answer into records or into one Failure. In decodeAnswer the status
 * decides whether the body is read as a timeline or as a list of errors, and either way it is
 * parsed at most once. The parser passed in owns what the simdjson elements point to, so they must
 * be used up before it reads another answer. simdjson's get() returns an error code, so a true
 * condition around it means the value is missing or of another type.
 */
#include "api/decode.h"

#include <simdjson.h>

#include "base/decimalId.h"
#include "records/jsonReading.h"
#include "records/statusRules.h"

namespace flockscope {

using simdjson::dom::element;

AnswerParser::AnswerParser() : parser_(std::make_unique<simdjson::dom::parser>()) {}
// Defined here because unique_ptr needs the complete simdjson parser type to delete it, and the
// header only declares that type.
AnswerParser::~AnswerParser() = default;
// A moved-from AnswerParser holds no parser, so json() must not be called on it.
AnswerParser::AnswerParser(AnswerParser&&) noexcept = default;
AnswerParser& AnswerParser::operator=(AnswerParser&&) noexcept = default;

Result<std::vector<Tweet>> decodeTimeline(const std::string& body, bool full_text) {
  AnswerParser parser;
  return decodeTimeline(parser, body, full_text);
}

Result<std::vector<Tweet>> decodeTimeline(AnswerParser& parser, const std::string& body,
                                          bool full_text) {
  Result<element> root = parseFirstValue(parser.json(), body);
  if (!root) return std::unexpected(root.error());
  std::vector<Tweet> tweets;
  if (root->is_null()) return tweets;
  simdjson::dom::array statuses;
  if (root->get_array().get(statuses))
    return std::unexpected(decodeFailure("the answer is not a JSON array"));
  // Ties the number written in the failure text to the constant: changing the limit alone stops
  // the build here.
  static_assert(kMaxStatusesPerAnswer == 1000, "the failure text names the limit");
  if (statuses.size() > kMaxStatusesPerAnswer) {
    return std::unexpected(Failure{Failure::Kind::kLimit, "answer holds more than 1000 statuses"});
  }
  tweets.reserve(statuses.size());
  const StatusRules rules = status_rules::answer(full_text);
  std::size_t index = 0;
  for (element status : statuses) {
    // Added before the null test, so a null element keeps its place as an empty record.
    Tweet& tweet = tweets.emplace_back();
    if (!status.is_null()) {
      simdjson::dom::object members;
      if (status.get_object().get(members)) {
        return std::unexpected(
            decodeFailure("status " + std::to_string(index) + " is not an object"));
      }
      // Only an author's user id written as digits is kept; anything else is none.
      auto author = [&tweet](simdjson::dom::key_value_pair member) {
        std::string_view id;
        if (member.key == "user" && !member.value["id_str"].get_string().get(id)) {
          tweet.user_id = parseDecimalId(id).value_or(0);
        }
        return true;
      };
      if (std::optional<StatusProblem> problem = readStatusMembers(members, rules, tweet, author)) {
        return std::unexpected(decodeFailure("status " + std::to_string(index) + ": member \"" +
                                             std::string(problem->key) + "\" has the wrong type"));
      }
    }
    ++index;
  }
  return tweets;
}

Result<ServiceError> decodeServiceError(AnswerParser& parser, const std::string& body) {
  Result<element> root = parseFirstValue(parser.json(), body);
  if (!root) return std::unexpected(root.error());
  ServiceError result;
  if (root->is_null()) return result;
  simdjson::dom::object object;
  if (root->get_object().get(object))
    return std::unexpected(decodeFailure("the answer is not a JSON object"));
  element errors;
  if (object["errors"].get(errors) || errors.is_null()) return result;
  simdjson::dom::array entries;
  if (errors.get_array().get(entries))
    return std::unexpected(decodeFailure("\"errors\" is not an array"));
  for (element entry : entries) {
    ServiceError::Entry& decoded = result.errors.emplace_back();
    // A null entry still counts: [null] leaves one default entry, enough for decodeAnswer to
    // report a service failure.
    if (entry.is_null()) continue;
    simdjson::dom::object members;
    if (entry.get_object().get(members)) {
      return std::unexpected(decodeFailure("an \"errors\" entry is not an object"));
    }
    for (simdjson::dom::key_value_pair member : members) {
      auto wrongType = [] {
        return decodeFailure("an \"errors\" entry has a member of the wrong type");
      };
      if (member.key == "code") {
        Result<std::int64_t> code = readInt(member.value);
        if (!code) return std::unexpected(wrongType());
        decoded.code = *code;
      } else if (member.key == "message") {
        Result<std::string_view> message = readText(member.value);
        if (!message) return std::unexpected(wrongType());
        decoded.message.assign(*message);
      }
    }
  }
  return result;
}

// Tells the first entry only. The list must hold one, as front() needs an element; decodeAnswer
// checks that before calling.
std::string ServiceError::text() const {
  return "twitter: " + std::to_string(errors.front().code) + " " + errors.front().message;
}

Result<std::vector<Tweet>> decodeAnswer(long status, const std::string& body, bool full_text) {
  AnswerParser parser;
  return decodeAnswer(parser, status, body, full_text);
}

Result<std::vector<Tweet>> decodeAnswer(AnswerParser& parser, long status, const std::string& body,
                                        bool full_text) {
  if (status == 204) return std::vector<Tweet>();
  if (status >= 200 && status <= 299) {
    Result<std::vector<Tweet>> tweets = decodeTimeline(parser, body, full_text);
    // A kLimit failure passes through with its own text; only decode failures get the prefix.
    if (tweets || tweets.error().kind != Failure::Kind::kDecode) return tweets;
    return std::unexpected(decodeFailure("undecodable timeline (HTTP status " +
                                         std::to_string(status) + "): " + tweets.error().message));
  }
  // A body that is not JSON, such as a proxy's HTML page, is no failure of its own here: the
  // answer then falls back to its HTTP status, as with an empty error list.
  Result<ServiceError> service = decodeServiceError(parser, body);
  if (service && !service->errors.empty()) {
    return std::unexpected(Failure{Failure::Kind::kService, service->text()});
  }
  return std::unexpected(
      Failure{Failure::Kind::kHttpStatus, "HTTP status " + std::to_string(status)});
}

}  // namespace flockscope
