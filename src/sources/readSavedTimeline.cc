#include "sources/readSavedTimeline.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

namespace flockscope {
namespace {

using simdjson::dom::element;

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// One status of a line, with the account it belongs to.
struct SavedStatus {
  std::string screen_name;
  Tweet tweet;
};

using LineResult = std::variant<SavedStatus, std::string>;  // the status, or why not

std::optional<std::int64_t> parseDecimalId(std::string_view text) {
  std::int64_t id = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// A v1.1 status object. Other shapes of a line (an answer page with its
// users, a flattened post with its author) would be told apart here and get
// a reader of their own.
LineResult readStatus(simdjson::dom::object status) {
  SavedStatus saved;
  std::string_view full_text, text, id_str;
  bool has_full_text = false, has_id_str = false, has_id = false;
  for (simdjson::dom::key_value_pair member : status) {
    std::string_view key = member.key;
    std::string* field = nullptr;
    if (key == "full_text") {
      has_full_text = !member.value.get_string().get(full_text);
    } else if (key == "text") {
      if (!member.value.is_null() && member.value.get_string().get(text)) {
        return "member \"text\" is not a string";
      }
    } else if (key == "id_str") {
      if (member.value.is_null()) continue;
      if (member.value.get_string().get(id_str)) return "member \"id_str\" is not a string";
      has_id_str = true;
    } else if (key == "id") {
      if (member.value.is_null()) continue;
      if (member.value.get_int64().get(saved.tweet.id))
        return "id is not an integer in int64 range";
      has_id = true;
    } else if (key == "created_at") {
      field = &saved.tweet.created_at;
    } else if (key == "source") {
      field = &saved.tweet.source;
    } else if (key == "user") {
      std::string_view name;
      if (member.value["screen_name"].get_string().get(name) || name.empty()) {
        return "no user.screen_name";
      }
      saved.screen_name.assign(name);
    }
    if (field) {
      std::string_view value;
      if (!member.value.is_null() && member.value.get_string().get(value)) {
        return "member \"" + std::string(key) + "\" is not a string";
      }
      field->assign(value);
    }
  }
  if (saved.screen_name.empty()) return "no user.screen_name";
  if (has_id_str) {
    std::optional<std::int64_t> id = parseDecimalId(id_str);
    if (!id) return "id_str is not an integer in int64 range";
    saved.tweet.id = *id;
  } else if (!has_id) {
    return "no id";
  }
  saved.tweet.text.assign(has_full_text ? full_text : text);
  return saved;
}

}  // namespace

const AccountPosts* SavedTimelines::find(std::string_view screen_name) const {
  std::string wanted = lowerCase(screen_name);
  for (const AccountPosts& account : accounts) {
    if (lowerCase(account.screen_name) == wanted) return &account;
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
        account_of.try_emplace(lowerCase(status.screen_name), result.accounts.size());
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
