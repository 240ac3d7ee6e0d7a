#include "sources/readSavedTimeline.h"

#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "api/statusMembers.h"
#include "base/ascii.h"

namespace flockscope {
namespace {

using simdjson::dom::element;

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// One status of a line, with the account it belongs to.
struct SavedStatus {
  std::string screen_name;
  Tweet tweet;
};

using LineResult = std::variant<SavedStatus, std::string>;  // the status, or why not

// Why the rules of a saved status refused it.
std::string reason(const StatusProblem& problem) {
  switch (problem.kind) {
    case StatusProblem::Kind::kWrongType:
      if (problem.key == "id") return "id is not an integer in int64 range";
      return "member \"" + std::string(problem.key) + "\" is not a string";
    case StatusProblem::Kind::kRefused:
      return "no user.screen_name";
    case StatusProblem::Kind::kNotAnId:
      return std::string(problem.key) + " is not an integer in int64 range";
    case StatusProblem::Kind::kNoId:
      return "no id";
  }
  return "no id";
}

// A v1.1 status object. Other shapes of a line (an answer page with its
// users, a flattened post with its author) would be told apart here and get
// a reader of their own.
LineResult readStatus(simdjson::dom::object status) {
  SavedStatus saved;
  auto user = [&](simdjson::dom::key_value_pair member) {
    if (member.key != "user") return true;
    std::string_view name;
    if (member.value["screen_name"].get_string().get(name) || name.empty()) return false;
    saved.screen_name.assign(name);
    return true;
  };
  std::optional<StatusProblem> problem =
      readStatusMembers(status, status_rules::kSaved, saved.tweet, user);
  if (problem && !problem->afterMembers()) return reason(*problem);
  if (saved.screen_name.empty()) return "no user.screen_name";
  if (problem) return reason(*problem);
  return saved;
}

}  // namespace

const AccountPosts* SavedTimelines::find(std::string_view screen_name) const {
  std::string wanted = lowerAscii(screen_name);
  for (const AccountPosts& account : accounts) {
    if (lowerAscii(account.screen_name) == wanted) return &account;
  }
  return nullptr;
}

SavedTimelines readSavedTimeline(std::istream& in, std::string_view name) {
  SavedTimelines result;
  std::unordered_map<std::string, std::size_t> account_of;  // lower-case name -> index
  std::vector<std::unordered_set<std::int64_t>> ids;        // per account
  simdjson::dom::parser parser;
  std::string line;
  std::size_t number = 0;
  auto lineFailure = [&](const std::string& reason) {
    result.failures.push_back(
        Failure{Failure::Kind::kDecode,
                std::string(name) + ": line " + std::to_string(number) + ": " + reason});
  };
  while (std::getline(in, line)) {
    ++number;
    if (isBlankLine(line)) continue;
    element root;
    // parse(std::string) copies the line only when it lacks simdjson's padding.
    line.reserve(line.size() + simdjson::SIMDJSON_PADDING);
    if (auto error = parser.parse(line).get(root)) {
      lineFailure(std::string("not valid JSON (") + simdjson::error_message(error) + ")");
      continue;
    }
    simdjson::dom::object object;
    if (root.get_object().get(object)) {
      lineFailure("not a JSON object");
      continue;
    }
    LineResult read = readStatus(object);
    if (auto* reason = std::get_if<std::string>(&read)) {
      lineFailure(*reason);
      continue;
    }
    SavedStatus& status = std::get<SavedStatus>(read);
    auto [it, added] =
        account_of.try_emplace(lowerAscii(status.screen_name), result.accounts.size());
    if (added) {
      result.accounts.push_back(AccountPosts{std::move(status.screen_name), {}});
      ids.emplace_back();
    }
    if (ids[it->second].insert(status.tweet.id).second) {
      result.accounts[it->second].tweets.push_back(std::move(status.tweet));
    }
  }
  for (AccountPosts& account : result.accounts) {
    std::stable_sort(account.tweets.begin(), account.tweets.end(),
                     [](const Tweet& a, const Tweet& b) { return a.id > b.id; });
  }
  return result;
}

}  // namespace flockscope
