#include "api/decodeV2.h"

#include <simdjson.h>

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/decimalId.h"
#include "records/jsonReading.h"
#include "records/postV2.h"

namespace flockscope {
namespace {

using simdjson::dom::element;

// Reads the members of one problem object into `problem`. A body's own
// `errors` (`nested` false) add their messages and the first code; entries
// do not have errors of their own.
std::optional<Failure> readProblem(simdjson::dom::object object, bool nested, ProblemV2& problem) {
  for (simdjson::dom::key_value_pair member : object) {
    std::string* field = nullptr;
    if (member.key == "title") {
      field = &problem.title;
    } else if (member.key == "detail") {
      field = &problem.detail;
    } else if (member.key == "type") {
      field = &problem.type;
    } else if (member.key == "reason") {
      field = &problem.reason;
    } else if (member.key == "value" && nested) {
      field = &problem.value;
    } else if (member.key == "message" && nested) {
      Result<std::string_view> message = readText(member.value);
      if (!message) return decodeFailure("an \"errors\" entry has a member of the wrong type");
      if (!message->empty()) problem.messages.emplace_back(*message);
    } else if (member.key == "code" && nested) {
      Result<std::int64_t> code = readInt(member.value);
      if (!code) return decodeFailure("an \"errors\" entry has a member of the wrong type");
      if (problem.code == 0) problem.code = *code;
    } else if (member.key == "errors" && !nested && !member.value.is_null()) {
      simdjson::dom::array entries;
      if (member.value.get_array().get(entries)) {
        return decodeFailure("\"errors\" is not an array");
      }
      for (element entry : entries) {
        if (entry.is_null()) continue;
        simdjson::dom::object entry_members;
        if (entry.get_object().get(entry_members)) {
          return decodeFailure("an \"errors\" entry is not an object");
        }
        ProblemV2 inner;
        if (std::optional<Failure> failure = readProblem(entry_members, true, inner)) {
          return failure;
        }
        for (std::string& message : inner.messages) problem.messages.push_back(std::move(message));
        if (problem.code == 0) problem.code = inner.code;
      }
    }
    if (field) {
      Result<std::string_view> text = readText(member.value);
      if (!text) {
        return decodeFailure("member \"" + std::string(member.key) + "\" has the wrong type");
      }
      field->assign(*text);
    }
  }
  return std::nullopt;
}

// The entries of a 2xx answer's `errors` (absent or null: none).
Result<std::vector<ProblemV2>> readErrorEntries(simdjson::dom::object root) {
  std::vector<ProblemV2> problems;
  element errors;
  if (root["errors"].get(errors) || errors.is_null()) return problems;
  simdjson::dom::array entries;
  if (errors.get_array().get(entries))
    return std::unexpected(decodeFailure("\"errors\" is not an array"));
  for (element entry : entries) {
    ProblemV2& problem = problems.emplace_back();
    if (entry.is_null()) continue;
    simdjson::dom::object members;
    if (entry.get_object().get(members)) {
      return std::unexpected(decodeFailure("an \"errors\" entry is not an object"));
    }
    if (std::optional<Failure> failure = readProblem(members, true, problem))
      return std::unexpected(*failure);
  }
  return problems;
}

// The failure a 2xx answer's error entry stands for.
Failure entryFailure(const ProblemV2& problem, std::string_view otherwise) {
  // `otherwise` steps in when text() would have nothing to print, for example for an entry that
  // has only a type or a code.
  return Failure{Failure::Kind::kService,
                 problem.empty() ? "twitter: " + std::string(otherwise) : problem.text()};
}

// Only kDecode failures get the prefix, as in "undecodable timeline (HTTP status 200): "data" is
// not an array". A kLimit or kService failure comes from a body that was readable and passes
// through unchanged.
Failure undecodable(std::string_view what, long status, const Failure& failure) {
  if (failure.kind != Failure::Kind::kDecode) return failure;
  return decodeFailure("undecodable " + std::string(what) + " (HTTP status " +
                       std::to_string(status) + "): " + failure.message);
}

Result<TimelinePageV2> readTimeline(simdjson::dom::parser& parser, const std::string& body,
                                    bool full_text) {
  Result<element> root = parseFirstValue(parser, body);
  if (!root) return std::unexpected(root.error());
  TimelinePageV2 page;
  if (root->is_null()) return page;
  simdjson::dom::object object;
  if (root->get_object().get(object))
    return std::unexpected(decodeFailure("the answer is not a JSON object"));

  simdjson::dom::array posts;
  element data;
  bool has_posts = false;
  if (!object["data"].get(data) && !data.is_null()) {
    if (data.get_array().get(posts))
      return std::unexpected(decodeFailure("\"data\" is not an array"));
    static_assert(kMaxPostsPerAnswer == 1000, "the failure text names the limit");
    if (posts.size() > kMaxPostsPerAnswer) {
      return std::unexpected(Failure{Failure::Kind::kLimit, "answer holds more than 1000 posts"});
    }
    has_posts = posts.size() > 0;
  }
  Result<std::vector<ProblemV2>> problems = readErrorEntries(object);
  if (!problems) return std::unexpected(problems.error());

  element meta;
  if (!object["meta"].get(meta) && !meta.is_null()) {
    simdjson::dom::object meta_members;
    if (meta.get_object().get(meta_members))
      return std::unexpected(decodeFailure("\"meta\" is not an object"));
    page.has_meta = true;
    element token;
    if (!meta_members["next_token"].get(token)) {
      Result<std::string_view> text = readText(token);
      if (!text) return std::unexpected(decodeFailure("member \"next_token\" has the wrong type"));
      if (!text->empty()) page.next_token.emplace(*text);
    }
  }

  if (!has_posts && !problems->empty()) {
    return std::unexpected(entryFailure(problems->front(), "the answer holds errors and no posts"));
  }
  if (!has_posts) return page;
  page.tweets.reserve(posts.size());
  std::size_t index = 0;
  for (element post : posts) {
    if (std::optional<Failure> failure =
            readPostV2(post, index, full_text, page.tweets.emplace_back())) {
      return std::unexpected(*failure);
    }
    ++index;
  }
  return page;
}

// Holds copies rather than views into the parser. Keys are lower-cased on both sides, when stored
// here and when decodeUserIdsV2 looks a name up.
struct Lookup {
  std::unordered_map<std::string, std::string> ids;   // by lower-case username
  std::unordered_map<std::string, Failure> failures;  // by lower-case value
  std::optional<Failure> unattributed;                // the first entry without a value
};

// Members other than id and username are ignored, whatever their type. The id is checked before
// the username, so a user with a bad id fails the answer even if it has no name to match.
std::optional<Failure> readUser(element user, Lookup& lookup) {
  simdjson::dom::object members;
  if (user.get_object().get(members)) return decodeFailure("a user is not an object");
  std::string_view id;
  std::string_view username;
  for (simdjson::dom::key_value_pair member : members) {
    if (member.key != "id" && member.key != "username") continue;
    Result<std::string_view> text = readText(member.value);
    if (!text) {
      return decodeFailure("a user's member \"" + std::string(member.key) +
                           "\" has the wrong type");
    }
    (member.key == "id" ? id : username) = *text;
  }
  if (!isDecimalDigits(id)) return decodeFailure("a user's id is not decimal digits");
  // A user without a username answers no name.
  if (!username.empty()) lookup.ids.emplace(lowerAscii(username), std::string(id));
  return std::nullopt;
}

Result<Lookup> readLookup(simdjson::dom::parser& parser, const std::string& body) {
  Result<element> root = parseFirstValue(parser, body);
  if (!root) return std::unexpected(root.error());
  Lookup lookup;
  if (root->is_null()) return lookup;
  simdjson::dom::object object;
  if (root->get_object().get(object))
    return std::unexpected(decodeFailure("the answer is not a JSON object"));
  element data;
  if (!object["data"].get(data) && !data.is_null()) {
    simdjson::dom::array users;
    if (data.is_object()) {
      if (std::optional<Failure> failure = readUser(data, lookup)) return std::unexpected(*failure);
    } else if (!data.get_array().get(users)) {
      for (element user : users) {
        if (user.is_null()) continue;
        if (std::optional<Failure> failure = readUser(user, lookup))
          return std::unexpected(*failure);
      }
    } else {
      return std::unexpected(decodeFailure("\"data\" is neither an object nor an array"));
    }
  }
  Result<std::vector<ProblemV2>> problems = readErrorEntries(object);
  if (!problems) return std::unexpected(problems.error());
  for (const ProblemV2& problem : *problems) {
    Failure failure = entryFailure(problem, "an unexplained error");
    if (problem.value.empty()) {
      if (!lookup.unattributed) lookup.unattributed = std::move(failure);
    } else {
      lookup.failures.emplace(lowerAscii(problem.value), std::move(failure));
    }
  }
  return lookup;
}

void appendJoined(std::string& text, const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += "; ";
    text += parts[i];
  }
}

}  // namespace

// The result is a view into `type` and is valid only while that string is unchanged. A type
// without a slash is returned whole; one ending in a slash gives an empty name.
std::string_view ProblemV2::typeName() const {
  std::string_view name = type;
  std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// `type`, `value` and `code` do not count, since text() prints neither of the first two and the
// code only together with a message.
bool ProblemV2::empty() const {
  return title.empty() && detail.empty() && reason.empty() && messages.empty();
}

// Title "Forbidden", detail "No access", reason "r" and messages "a" and "b" give "twitter:
// Forbidden: No access (r) a; b".
std::string ProblemV2::text() const {
  std::string line = "twitter: ";
  // Code 7 with the message "Bad" gives "twitter: 7 Bad"; further messages are left out in this
  // form. withAccessLevelHint matches on this layout, so the two must change together.
  if (title.empty() && detail.empty() && reason.empty() && code != 0 && !messages.empty()) {
    return line + std::to_string(code) + " " + messages.front();
  }
  bool said = false;
  for (const std::string* part : {&title, &detail}) {
    if (part->empty()) continue;
    if (said) line += ": ";
    line += *part;
    said = true;
  }
  if (!reason.empty()) {
    // The brackets appear only after a title or detail; a reason alone reads "twitter: r".
    line += said ? " (" + reason + ")" : reason;
    said = true;
  }
  if (!messages.empty()) {
    if (said) line += ' ';
    appendJoined(line, messages);
  }
  return line;
}

Result<ProblemV2> decodeProblemV2(AnswerParser& parser, const std::string& body) {
  Result<element> root = parseFirstValue(parser.json(), body);
  if (!root) return std::unexpected(root.error());
  ProblemV2 problem;
  if (root->is_null()) return problem;
  simdjson::dom::object object;
  if (root->get_object().get(object))
    return std::unexpected(decodeFailure("the answer is not a JSON object"));
  if (std::optional<Failure> failure = readProblem(object, false, problem))
    return std::unexpected(*failure);
  return problem;
}

Failure decodeFailureV2(long status, const std::string& body) {
  AnswerParser parser;
  return decodeFailureV2(parser, status, body);
}

Failure decodeFailureV2(AnswerParser& parser, long status, const std::string& body) {
  Result<ProblemV2> problem = decodeProblemV2(parser, body);
  // Tested before the 429 case, which would otherwise report a used-up cap as a rate limit.
  // `problem` is checked first because it holds no value when the body could not be decoded.
  if (problem && (problem->typeName() == "usage-capped" || problem->title == "UsageCapExceeded")) {
    std::string message = "twitter: the monthly usage cap is reached";
    if (!problem->detail.empty()) message += " (" + problem->detail + ")";
    return Failure{Failure::Kind::kService, std::move(message)};
  }
  // A body that cannot be decoded is treated like one that says nothing. An HTML page sent with
  // 503 thus gives kHttpStatus "HTTP status 503", not a kDecode failure.
  bool said = problem && !problem->empty();
  std::string http = "HTTP status " + std::to_string(status);
  if (status == 429) return Failure{Failure::Kind::kRateLimited, said ? problem->text() : http};
  if (said) return Failure{Failure::Kind::kService, problem->text()};
  return Failure{Failure::Kind::kHttpStatus, http};
}

Result<TimelinePageV2> decodeTimelineV2(long status, const std::string& body, bool full_text) {
  AnswerParser parser;
  return decodeTimelineV2(parser, status, body, full_text);
}

Result<TimelinePageV2> decodeTimelineV2(AnswerParser& parser, long status, const std::string& body,
                                        bool full_text) {
  if (status == 204) return TimelinePageV2{};
  if (status < 200 || status > 299) return std::unexpected(decodeFailureV2(parser, status, body));
  Result<TimelinePageV2> page = readTimeline(parser.json(), body, full_text);
  if (!page) return std::unexpected(undecodable("timeline", status, page.error()));
  return page;
}

Result<std::vector<Result<std::string>>> decodeUserIdsV2(
    long status, const std::string& body, const std::vector<std::string>& usernames) {
  AnswerParser parser;
  return decodeUserIdsV2(parser, status, body, usernames);
}

Result<std::vector<Result<std::string>>> decodeUserIdsV2(
    AnswerParser& parser, long status, const std::string& body,
    const std::vector<std::string>& usernames) {
  if (status < 200 || status > 299) return std::unexpected(decodeFailureV2(parser, status, body));
  Result<Lookup> lookup = readLookup(parser.json(), body);
  if (!lookup) return std::unexpected(undecodable("user lookup", status, lookup.error()));
  std::vector<Result<std::string>> ids;
  ids.reserve(usernames.size());
  for (const std::string& username : usernames) {
    std::string key = lowerAscii(username);
    if (auto id = lookup->ids.find(key); id != lookup->ids.end()) {
      ids.emplace_back(id->second);
    } else if (auto failure = lookup->failures.find(key); failure != lookup->failures.end()) {
      ids.emplace_back(std::unexpect, failure->second);
    } else if (lookup->unattributed) {
      ids.emplace_back(std::unexpect, *lookup->unattributed);
    } else {
      ids.emplace_back(std::unexpect,
                       Failure{Failure::Kind::kService,
                               "twitter: no user named " + username + " in the answer"});
    }
  }
  return ids;
}

Failure withAccessLevelHint(Failure failure) {
  // The space after 453 keeps a longer code such as 4530 from matching.
  if (failure.kind == Failure::Kind::kService && failure.message.starts_with("twitter: 453 ")) {
    failure.message +=
        " (this access level cannot read v1.1 timelines: try --api=v2, or --archive with your own "
        "account's archive)";
  }
  return failure;
}

}  // namespace flockscope
