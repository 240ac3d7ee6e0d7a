#include "sources/readSavedTimeline.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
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

namespace {

// Calls `each` with every status of `in` read to its end, and adds a failure
// to `failures` (if given) for each line that cannot be read; tells the
// read's progress its bytes, and its posts when `tells_posts`.
template <class Each>
void forEachSavedStatus(std::istream& in, std::string_view name, std::size_t max_line_bytes,
                        std::vector<Failure>* failures, bool tells_posts, Each&& each) {
  simdjson::dom::parser parser;
  LineSplitter lines(in, max_line_bytes);
  std::size_t number = 0;
  auto lineFailure = [&](const std::string& reason) {
    if (failures == nullptr) return;
    failures->push_back(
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
    tellRead(line.size() + 1, tells_posts ? 1 : 0);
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
    each(std::get<SavedStatus>(read));
  }
}

// What stands for a post of an account in the first reading: its id mixed
// with the account's number. Two posts may share one (a post is then held
// a little longer than it needs), never one post two.
std::uint64_t postKey(std::size_t account, std::int64_t id) {
  return static_cast<std::uint64_t>(id) ^ (account * 0x9E3779B97F4A7C15u);
}

// The post keys that more than one status of a file has, with the copies of
// each still to be read: found by a first reading of the keys alone, so that
// the second hands on every other post as soon as it is read.
class RepeatedKeys {
 public:
  // Every key repeated: each post is held to the end.
  RepeatedKeys() = default;
  // The keys of `ids` (in any order) that it holds more than once.
  explicit RepeatedKeys(std::vector<std::uint64_t> ids) : every_(false) {
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size();) {
      std::size_t j = i + 1;
      while (j < ids.size() && ids[j] == ids[i]) ++j;
      if (j - i > 1) repeated_.push_back({ids[i], j - i});
      i = j;
    }
  }
  // Whether posts of `id` may come again.
  bool repeated(std::uint64_t id) const { return every_ || find(id) != nullptr; }
  // One copy of `id`, a repeated key, read: whether it was the last.
  bool readCopy(std::uint64_t id) {
    if (every_) return false;
    Entry* entry = find(id);
    return entry == nullptr || --entry->left == 0;
  }

 private:
  struct Entry {
    std::uint64_t id;
    std::size_t left;  // copies still to be read
  };
  Entry* find(std::uint64_t id) {
    auto it =
        std::lower_bound(repeated_.begin(), repeated_.end(), id,
                         [](const Entry& entry, std::uint64_t key) { return entry.id < key; });
    return it != repeated_.end() && it->id == id ? &*it : nullptr;
  }
  const Entry* find(std::uint64_t id) const { return const_cast<RepeatedKeys*>(this)->find(id); }

  bool every_ = true;
  std::vector<Entry> repeated_;
};

// The numbers of the accounts of a file by their names, in the order each
// first appears.
class AccountNumbers {
 public:
  // The number of the account `screen_name`; `added` tells a new one.
  std::size_t of(const std::string& screen_name, bool& added) {
    auto [it, is_new] = numbers_.try_emplace(lowerAscii(screen_name), numbers_.size());
    added = is_new;
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::size_t> numbers_;  // lower-case name -> number
};

// A digest of `key` following `digest`, which tells one order of keys from
// another.
std::uint64_t digestWith(std::uint64_t digest, std::uint64_t key) {
  return (digest ^ key) * 0x100000001B3u + 0x9E3779B97F4A7C15u;
}

// The post keys of the statuses of `in`, read to its end.
std::vector<std::uint64_t> keysOf(std::istream& in, std::string_view name,
                                  std::size_t max_line_bytes) {
  std::vector<std::uint64_t> keys;
  AccountNumbers accounts;
  forEachSavedStatus(in, name, max_line_bytes, nullptr, false, [&](const SavedStatus& status) {
    bool added = false;
    keys.push_back(postKey(accounts.of(status.screen_name, added), status.tweet.id));
  });
  return keys;
}

}  // namespace

Result<std::vector<Failure>> streamSavedTimeline(std::istream& in, std::string_view name,
                                                 SavedStatusSink& sink,
                                                 std::size_t max_line_bytes) {
  RepeatedKeys repeated;
  // The digests of the keys of the first reading and of the second, when
  // there are two: the same unless the stream changed in between.
  std::optional<std::uint64_t> first_digest;
  std::uint64_t digest = 0;
  if (std::istream::pos_type start = in.tellg(); start != std::istream::pos_type(-1)) {
    // Its bytes are read twice.
    if (in.seekg(0, std::ios::end))
      tellExpected(2 * static_cast<std::uint64_t>(in.tellg() - start));
    in.clear();
    if (!in.seekg(start)) return std::vector<Failure>{};
    std::vector<std::uint64_t> keys = keysOf(in, name, max_line_bytes);
    if (in.bad()) return std::vector<Failure>{};
    in.clear();
    if (!in.seekg(start)) return std::vector<Failure>{};
    first_digest = std::accumulate(keys.begin(), keys.end(), std::uint64_t{0}, digestWith);
    repeated = RepeatedKeys(std::move(keys));
  }
  std::vector<Failure> failures;
  AccountNumbers accounts;
  // The posts of repeated keys read so far, by key: each account's post.
  using Copies = std::vector<std::pair<std::size_t, Tweet>>;
  std::unordered_map<std::uint64_t, Copies> held;
  auto handOn = [&](Copies& posts) {
    for (auto& [account, post] : posts) sink.post(account, std::move(post));
  };
  forEachSavedStatus(in, name, max_line_bytes, &failures, true, [&](SavedStatus& status) {
    bool added = false;
    const std::size_t account = accounts.of(status.screen_name, added);
    if (added) sink.account(account, status.screen_name);
    const std::uint64_t key = postKey(account, status.tweet.id);
    digest = digestWith(digest, key);
    if (!repeated.repeated(key)) {
      sink.post(account, std::move(status.tweet));
      return;
    }
    Copies& copies = held[key];
    auto copy = std::ranges::find_if(copies, [&](const std::pair<std::size_t, Tweet>& entry) {
      return entry.first == account && entry.second.id == status.tweet.id;
    });
    if (copy == copies.end()) {
      copies.emplace_back(account, std::move(status.tweet));
    } else {
      // Another copy of a post fills in what the first lacked.
      mergeCopy(copy->second, status.tweet);
    }
    if (repeated.readCopy(key)) {
      handOn(copies);
      held.erase(key);
    }
  });
  for (auto& [key, copies] : held) handOn(copies);
  if (first_digest && *first_digest != digest && !in.bad()) {
    // A post kept once may have been handed on twice.
    return std::unexpected(
        Failure{Failure::Kind::kSystem, std::string(name) + ": changed while it was read"});
  }
  return failures;
}

SavedTimelines readSavedTimeline(std::istream& in, std::string_view name,
                                 std::size_t max_line_bytes) {
  // Collects the posts of each account, newest first.
  class Collected : public SavedStatusSink {
   public:
    std::vector<AccountPosts> accounts;

    void account(std::size_t, const std::string& screen_name) override {
      accounts.push_back(AccountPosts{screen_name, {}});
    }
    void post(std::size_t index, Tweet&& post) override {
      accounts[index].tweets.push_back(std::move(post));
    }
  } collected;
  SavedTimelines result;
  Result<std::vector<Failure>> failures = streamSavedTimeline(in, name, collected, max_line_bytes);
  result.failures = failures ? std::move(*failures) : std::vector<Failure>{failures.error()};
  result.accounts = std::move(collected.accounts);
  for (AccountPosts& account : result.accounts) {
    std::stable_sort(account.tweets.begin(), account.tweets.end(),
                     [](const Tweet& a, const Tweet& b) { return a.id > b.id; });
  }
  return result;
}

}  // namespace flockscope
