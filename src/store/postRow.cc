/*
 * Moves Tweet objects into and out of SQLite rows without naming the members one by one. Both
 * constructors walk forEachMember once over an empty Tweet and save an index for each member;
 * bind() and read() walk it again and match indexes to members purely by position, so the two
 * walks must list the same members in the same order. The member's type then picks a branch of
 * bindMember or readMember at compile time. These two templates mirror each other: a change to how
 * one stores a type needs the same change in the other.
 */
#include "store/postRow.h"

#include <simdjson.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/ascii.h"

namespace flockscope {
namespace {

// `texts` as a JSON array of strings; the empty text (NULL) for an empty
// list.
std::string jsonTexts(const std::vector<std::string>& texts) {
  std::string json;
  if (texts.empty()) return json;
  json += '[';
  for (const std::string& text : texts) {
    // Size 1 means only the opening bracket is there. Even an empty first text adds two quotes, so
    // {"", "b"} still gets its comma and becomes ["","b"].
    if (json.size() > 1) json += ',';
    json += '"';
    for (char c : text) {
      // JSON demands escapes only for the quote, the backslash and control characters; bytes of
      // 0x80 and above pass through, so UTF-8 stays intact. The cast below keeps those bytes from
      // comparing as negative.
      if (c == '"' || c == '\\') {
        json += '\\';
        json += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        json += "\\u00";
        appendHex(json, static_cast<unsigned char>(c));
      } else {
        json += c;
      }
    }
    json += '"';
  }
  json += ']';
  return json;
}

// The texts of a stored JSON array of strings; none for NULL or for
// anything else (a file changed behind the store's back), and of an array
// only its strings.
std::vector<std::string> textsOfJson(simdjson::dom::parser& parser, std::string_view json) {
  std::vector<std::string> texts;
  if (json.empty()) return texts;
  simdjson::dom::array array;
  // The parsed strings live in the parser and last only until its next parse, so the loop copies
  // each one out.
  if (parser.parse(json.data(), json.size()).get_array().get(array) != simdjson::SUCCESS) {
    return texts;
  }
  for (simdjson::dom::element element : array) {
    std::string_view text;
    if (element.get_string().get(text) == simdjson::SUCCESS) texts.emplace_back(text);
  }
  return texts;
}

// A stored source form; an unknown value reads as an anchor.
SourceForm sourceFormOf(std::int64_t stored) {
  switch (stored) {
    case static_cast<std::int64_t>(SourceForm::kName):
      return SourceForm::kName;
    case static_cast<std::int64_t>(SourceForm::kAbsent):
      return SourceForm::kAbsent;
    default:
      return SourceForm::kAnchor;
  }
}

// A stored kind; none for a value no kind has.
std::optional<PostKind> kindOf(std::int64_t stored) {
  // The range test holds only while the kinds count up from 0 without gaps and kQuote is the last;
  // a kind added after it would read as none.
  if (stored < 0 || stored > static_cast<std::int64_t>(PostKind::kQuote)) return std::nullopt;
  return static_cast<PostKind>(stored);
}

// These enums are stored by numeric value, so renumbering one changes the meaning of rows already
// written.
template <class T>
inline constexpr bool kIsEnum = std::is_same_v<T, SourceForm> || std::is_same_v<T, PostKind>;

// Binds one member to parameter `index` (0: none).
template <class Member>
void bindMember(sqlite3_stmt* statement, int index, const Member& member) {
  if (index == 0) return;
  if constexpr (std::is_same_v<Member, std::string>) {
    // NULL rather than '' matters to the upsert: coalesce(lang, excluded.lang) fills in a NULL
    // later, but would keep an empty string for good.
    if (member.empty()) {
      sqlite3_bind_null(statement, index);
    } else {
      sqlite3_bind_text64(statement, index, member.data(), member.size(), SQLITE_STATIC,
                          SQLITE_UTF8);
    }
  } else if constexpr (std::is_same_v<Member, std::int64_t>) {
    sqlite3_bind_int64(statement, index, member);
  } else if constexpr (std::is_same_v<Member, bool>) {
    sqlite3_bind_int64(statement, index, member ? 1 : 0);
  } else if constexpr (kIsEnum<Member>) {
    sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(member));
  } else if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
    const std::string json = jsonTexts(member);
    if (json.empty()) {
      sqlite3_bind_null(statement, index);
    } else {
      // The JSON text is local and gone before the statement steps, so SQLite must copy it;
      // SQLITE_STATIC, as for the strings above, would leave a dangling pointer.
      sqlite3_bind_text64(statement, index, json.data(), json.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
    }
  } else if constexpr (std::is_same_v<Member, std::optional<std::int64_t>>) {
    if (member) {
      sqlite3_bind_int64(statement, index, *member);
    } else {
      sqlite3_bind_null(statement, index);
    }
  } else {
    // A member of a new type stops the build here instead of being bound as a time.
    static_assert(std::is_same_v<Member, std::optional<std::chrono::sys_seconds>>,
                  "every member of a post binds");
    if (member) {
      sqlite3_bind_int64(statement, index, member->time_since_epoch().count());
    } else {
      sqlite3_bind_null(statement, index);
    }
  }
}

// The text of `column`, valid until the next step.
std::string_view columnText(sqlite3_stmt* statement, int column) {
  // The text is fetched before its length because the fetch may convert the value to UTF-8, and
  // sqlite3_column_bytes then counts the converted bytes.
  const unsigned char* data = sqlite3_column_text(statement, column);
  if (data == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(data),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// The integer of `column`; none for NULL or a value of another type.
std::optional<std::int64_t> columnInteger(sqlite3_stmt* statement, int column) {
  // The type is checked first because sqlite3_column_int64 converts: NULL would come back as a
  // real 0, and the text '12' as 12.
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

// Reads one member from `column` (-1: none); `kind_known` says whether a
// kind read was one.
template <class Member>
void readMember(sqlite3_stmt* statement, int column, simdjson::dom::parser& lists, Member& member,
                bool& kind_known) {
  if (column < 0) return;
  if constexpr (std::is_same_v<Member, std::string>) {
    member.assign(columnText(statement, column));
  } else if constexpr (std::is_same_v<Member, std::int64_t>) {
    member = sqlite3_column_int64(statement, column);
  } else if constexpr (std::is_same_v<Member, bool>) {
    member = columnInteger(statement, column).value_or(0) != 0;
  } else if constexpr (std::is_same_v<Member, SourceForm>) {
    member = sourceFormOf(sqlite3_column_int64(statement, column));
  } else if constexpr (std::is_same_v<Member, PostKind>) {
    std::optional<std::int64_t> stored = columnInteger(statement, column);
    std::optional<PostKind> kind = stored ? kindOf(*stored) : std::nullopt;
    // Stays false when the statement has no kind column, since the early return above skips this
    // branch.
    kind_known = kind.has_value();
    if (kind) member = *kind;
  } else if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
    member = textsOfJson(lists, columnText(statement, column));
  } else if constexpr (std::is_same_v<Member, std::optional<std::int64_t>>) {
    member = columnInteger(statement, column);
  } else {
    static_assert(std::is_same_v<Member, std::optional<std::chrono::sys_seconds>>,
                  "every member of a post reads");
    if (std::optional<std::int64_t> seconds = columnInteger(statement, column)) {
      member = std::chrono::sys_seconds(std::chrono::seconds(*seconds));
    }
  }
}

}  // namespace

PostBinder::PostBinder(sqlite3_stmt* statement) : statement_(statement) {
  const Tweet names{};
  forEachMember(names, [&](std::string_view name, const auto&) {
    // SQLite matches the whole parameter name, prefix included: the member "likes" is looked up as
    // ":likes".
    std::string parameter = ":";
    parameter += name;
    parameters_.push_back(sqlite3_bind_parameter_index(statement, parameter.c_str()));
  });
  full_text_ = sqlite3_bind_parameter_index(statement, ":full_text");
}

void PostBinder::bind(const Tweet& post, bool full_text) const {
  std::size_t at = 0;
  forEachMember(post, [&](std::string_view name, const auto& member) {
    // The position advances for unbound members too, or every later member would get its
    // neighbour's index.
    int index = parameters_[at++];
    if (name == "text") {
      // The other form's text is unknown.
      int other = full_text_;
      // In the store's upsert :text is parameter 4 and :full_text is 5. With full_text set, the
      // text goes to 5 and NULL to 4, so coalesce keeps a short text already stored. The NULL is
      // bound explicitly because a reset statement keeps its old bindings.
      if (full_text) std::swap(index, other);
      if (other != 0) sqlite3_bind_null(statement_, other);
    }
    bindMember(statement_, index, member);
  });
}

PostReader::PostReader(sqlite3_stmt* statement)
    : statement_(statement), lists_(std::make_unique<simdjson::dom::parser>()) {
  const int count = sqlite3_column_count(statement);
  const Tweet names{};
  forEachMember(names, [&](std::string_view name, const auto&) {
    int found = -1;
    for (int column = 0; column < count && found < 0; ++column) {
      if (name == sqlite3_column_name(statement, column)) found = column;
    }
    columns_.push_back(found);
  });
}

// Defined here, where simdjson's parser is a complete type; the header only declares it, and
// unique_ptr cannot delete an incomplete type.
PostReader::~PostReader() = default;
PostReader::PostReader(PostReader&&) noexcept = default;
PostReader& PostReader::operator=(PostReader&&) noexcept = default;

Tweet PostReader::read() const {
  Tweet post;
  bool kind_known = false;
  std::size_t at = 0;
  forEachMember(post, [&](std::string_view, auto& member) {
    readMember(statement_, columns_[at++], *lists_, member, kind_known);
  });
  // Waits until the loop is done, because the text must have been read whatever its place among
  // the members.
  if (!kind_known) {
    // Stored before kinds were: told from the text, as an archive's are.
    post.kind = isRepostText(post.text) ? PostKind::kRetweet : PostKind::kOriginal;
  }
  // Comes after the kind is settled, so it covers a stored retweet as well as one just told from
  // its text.
  if (post.kind == PostKind::kRetweet && post.reposted.empty()) {
    post.reposted.assign(repostedName(post.text));
  }
  return post;
}

}  // namespace flockscope
