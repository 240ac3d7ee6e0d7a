#include "sources/readSavedTimeline.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/ascii.h"
#include "base/readProgress.h"
#include "records/jsonReading.h"
#include "records/statusRules.h"

namespace flockscope {
namespace {

using simdjson::dom::element;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlankLine(std::string_view line) { return std::ranges::all_of(line, isJsonBlank); }

// The line limit as the refusal names it.
std::string limitText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The value of the four hex digits at `at` of `line`, or nullopt when there
// are not four there.
std::optional<unsigned> hexQuad(std::string_view line, std::size_t at) {
  if (at > line.size() || line.size() - at < 4) return std::nullopt;
  unsigned value = 0;
  for (char c : line.substr(at, 4)) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Rewrites in place, inside the strings of `line`, each \u escape of a
// surrogate that is not one of a high and low pair as \uFFFD, so that the
// parser reads it as U+FFFD; the line keeps its length and every other byte.
void replaceLoneSurrogateEscapes(std::string& line) {
  // Only a line that holds "\\ud" or "\\uD" somewhere can hold a surrogate.
  bool maybe = false;
  for (std::size_t at = line.find("\\u"); at != std::string::npos && !maybe;
       at = line.find("\\u", at + 2)) {
    maybe = at + 2 < line.size() && (line[at + 2] == 'd' || line[at + 2] == 'D');
  }
  if (!maybe) return;
  bool in_string = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    char c = line[at];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\' || at + 1 >= line.size()) continue;
    ++at;  // the escaped character
    if (line[at] != 'u') continue;
    std::optional<unsigned> unit = hexQuad(line, at + 1);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) continue;
    std::optional<unsigned> next;
    if (*unit < 0xDC00 && line.compare(at + 5, 2, "\\u") == 0) next = hexQuad(line, at + 7);
    if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
      at += 10;  // the pair, whole
      continue;
    }
    line.replace(at + 1, 4, "FFFD");
    at += 4;
  }
}

// The lines of a stream, each read in pieces of a bounded size so that a
// line over the limit is passed over without being held.
class LineSplitter {
 public:
  enum class Read : std::uint8_t {
    kLine,     // line() holds the next line, without its "\n"
    kTooLong,  // the next line is longer than the limit: read to its end, not kept
    kEnd,      // no byte is left, or reading failed (the stream says which)
  };

  LineSplitter(std::istream& in, std::size_t limit) : in_(in), limit_(limit), piece_(kPiece) {}

  Read next() {
    line_.clear();
    bool started = false;
    bool too_long = false;
    for (;;) {
      // Stops after the "\n", at the end of input, or with a full piece.
      in_.getline(piece_.data(), static_cast<std::streamsize>(piece_.size()));
      auto got = static_cast<std::size_t>(in_.gcount());
      if (in_.bad()) return Read::kEnd;
      if (got == 0 && in_.eof()) {
        if (!started) return Read::kEnd;
        break;
      }
      started = true;
      bool full = in_.fail() && !in_.eof();       // more of the line follows
      bool took_end = !in_.fail() && !in_.eof();  // "\n" taken, counted in `got`
      std::size_t bytes = took_end ? got - 1 : got;
      if (!too_long && line_.size() + bytes > limit_) {
        too_long = true;
        line_ = std::string();  // what it held is given back
      }
      if (!too_long) line_.append(piece_.data(), bytes);
      if (!full) break;
      in_.clear(in_.rdstate() & ~std::ios::failbit);
    }
    return too_long ? Read::kTooLong : Read::kLine;
  }

  std::string& line() { return line_; }

 private:
  static constexpr std::size_t kPiece = std::size_t{64} << 10;
  std::istream& in_;
  std::size_t limit_;
  std::vector<char> piece_;
  std::string line_;
};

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
      if (problem.id) {
        // 0 or below, shown as the line writes it.
        std::string shown(problem.key);
        if (problem.text.empty()) {
          shown.append(" ").append(std::to_string(*problem.id));
        } else {
          shown.append(" \"").append(problem.text).append("\"");
        }
        return shown + " is not an id";
      }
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
  for (const AccountPosts& account : accounts) {
    if (equalsIgnoringAsciiCase(account.screen_name, screen_name)) return &account;
  }
  return nullptr;
}

SavedTimelines readSavedTimeline(std::istream& in, std::string_view name,
                                 std::size_t max_line_bytes) {
  SavedTimelines result;
  std::unordered_map<std::string, std::size_t> account_of;  // lower-case name -> index
  // Per account, each id's post: its index in the account's posts.
  std::vector<std::unordered_map<std::int64_t, std::size_t>> ids;
  simdjson::dom::parser parser;
  LineSplitter lines(in, max_line_bytes);
  std::size_t number = 0;
  auto lineFailure = [&](const std::string& reason) {
    result.failures.push_back(
        decodeFailure(std::string(name) + ": line " + std::to_string(number) + ": " + reason));
  };
  for (LineSplitter::Read next; (next = lines.next()) != LineSplitter::Read::kEnd;) {
    ++number;
    if (next == LineSplitter::Read::kTooLong) {
      lineFailure("longer than " + limitText(max_line_bytes));
      continue;
    }
    std::string& line = lines.line();
    if (number == 1 && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
    if (isBlankLine(line)) continue;
    tellRead(line.size() + 1, 1);
    element root;
    // parse(std::string) copies the line only when it lacks simdjson's padding.
    replaceLoneSurrogateEscapes(line);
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
    std::vector<Tweet>& tweets = result.accounts[it->second].tweets;
    auto [held, first] = ids[it->second].try_emplace(status.tweet.id, tweets.size());
    if (first) {
      tweets.push_back(std::move(status.tweet));
    } else {
      // Another copy of a post fills in what the first lacked.
      mergeCopy(tweets[held->second], status.tweet);
    }
  }
  for (AccountPosts& account : result.accounts) {
    std::stable_sort(account.tweets.begin(), account.tweets.end(),
                     [](const Tweet& a, const Tweet& b) { return a.id > b.id; });
  }
  return result;
}

}  // namespace flockscope
