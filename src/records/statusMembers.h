// The one reader of the members of a v1.1-shaped status (a timeline answer's
// status, a saved status, an archive's post) into a Tweet. The sources differ
// in a few rules of ids, texts, nulls, counts and kinds; each names its rules
// in records/statusRules.h.
#ifndef FLOCKSCOPE_RECORDS_STATUS_MEMBERS_H_
#define FLOCKSCOPE_RECORDS_STATUS_MEMBERS_H_

#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "model/tweet.h"
#include "records/recordMembers.h"

namespace flockscope {

// How one member is read, by the JSON type of its value. A value of the type
// the member takes is its value (an id in decimal text is read once all
// members are, so that only the one that counts must be an id); null and
// every other type do as `on_null` and `on_other` say.
struct MemberRule {
  enum class Takes : std::uint8_t {
    kNothing,  // not a member of the status: it goes to the other members
    kString,   // a string; for an id, its decimal digits
    kNumber,   // an integer within int64 (an id only)
  };
  enum class Otherwise : std::uint8_t {
    kPassOver,  // as if this member were not there: an earlier one stays
    kForget,    // as if no member of this name had come before
    kFail,      // the status is refused: the member has the wrong type
  };
  Takes takes = Takes::kNothing;
  Otherwise on_null = Otherwise::kPassOver;
  Otherwise on_other = Otherwise::kPassOver;
};

// Where a source says that a post is a repost or a quote.
enum class KindSigns : std::uint8_t {
  // retweeted_status present and not null: a repost; is_quote_status true: a
  // quote.
  kStatusMembers,
  // A text that begins "RT @": a repost; a link (entities.urls[].expanded_url)
  // to a post, as isPostLink says: a quote. retweeted_status and
  // is_quote_status are not the status's members.
  kTextAndLinks,
};

// The rules of one source. The id is id_str's where that has a value, else
// id's, else 0; with `needs_id`, a status without an id is refused, and so is
// one whose id is 0 or below (ids are positive int64); the text is full_text's where
// that has a value, else text's, else empty. created_at and source take a
// string as it is, null as empty, and refuse any other type; with
// `empty_source_is_no_client`, a source left empty (missing, null or "")
// names no client (SourceForm::kAbsent), else it stays an anchor.
//
// The other members of the record are read alike by every source, and none
// of them refuses a status: a value of the type a member takes is its value
// (the last one counts), any other value, null included, is passed over, so
// that what the member gives stays unknown (empty, or an absent count):
// - in_reply_to_screen_name, a string: the account replied to; a post is a
//   reply when that or in_reply_to_status_id_str is a non-empty string;
// - entities, an object: the mentions are the string screen_name of each
//   object of its array user_mentions, the links the string expanded_url of
//   each object of its array urls, in their order (readEntities of
//   kStatusEntities);
// - favorite_count and retweet_count, the likes and reposts: readCount of
//   the form `counts` says;
// - lang, a string;
// - retweeted_status and is_quote_status (a true or false) as `kind_signs`
//   says.
// The kind is then postKindOf(repost, reply, quote); a repost's reposted
// account is retweeted_status.user.screen_name where that is a non-empty
// string, else the name its text gives after "RT @" (repostedName).
struct StatusRules {
  MemberRule id_str;
  MemberRule id;
  MemberRule full_text;
  MemberRule text;
  bool needs_id = false;
  CountForm counts = CountForm::kInteger;
  KindSigns kind_signs = KindSigns::kStatusMembers;
  bool empty_source_is_no_client = false;
};

// Whether `c` may be part of a screen name: A-Z, a-z, 0-9 or _.
constexpr bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `url` is a link to a post: "https://twitter.com/NAME/status/ID" or
// "https://x.com/NAME/status/ID", NAME one or more characters that isNameCharacter,
// ID one or more decimal digits, then nothing or a query ("?...") or a
// fragment ("#..."). A link further into the post ("/photo/1") is not one.
bool isPostLink(std::string_view url);

// Why a status was refused.
struct StatusProblem {
  enum class Kind : std::uint8_t {
    kWrongType,  // member `key` holds a value its rule refuses
    kRefused,    // the caller refused member `key`, one the rules do not read
    kNotAnId,    // the id that counts, of member `key`, is `text` (empty for a number): not
                 // decimal digits within int64, or, where the rules need an id, not above 0
    kNoId,       // neither id_str nor id has a value, and the rules need one
  };
  Kind kind = Kind::kWrongType;
  std::string_view key;   // in the document, or a name of the rules
  std::string_view text;  // for kNotAnId, in the document
  // For kNotAnId: the id when it is an integer within int64, but not above 0.
  std::optional<std::int64_t> id;

  // Whether it was found after every member had been read, rather than at
  // member `key` in the order of the members.
  bool afterMembers() const { return kind == Kind::kNotAnId || kind == Kind::kNoId; }
};

// What the caller does with the members the rules do not read: true goes on,
// false refuses the status. It refers to a callable that must outlive it.
class OtherMembers {
 public:
  OtherMembers() = default;  // passes them over

  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, OtherMembers>)
      OtherMembers(F&& visit)  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(visit)))),
        call_([](void* object, simdjson::dom::key_value_pair member) {
          return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(object))(member));
        }) {}

  bool operator()(simdjson::dom::key_value_pair member) const {
    return call_ == nullptr || call_(object_, member);
  }

 private:
  void* object_ = nullptr;
  bool (*call_)(void*, simdjson::dom::key_value_pair) = nullptr;
};

// Reads the members of `status` into `tweet`, which starts as a fresh Tweet,
// by `rules`, stopping at the first problem. The members the rules do not
// read go to `other`, in order.
std::optional<StatusProblem> readStatusMembers(simdjson::dom::object status,
                                               const StatusRules& rules, Tweet& tweet,
                                               OtherMembers other = {});

}  // namespace flockscope

#endif  // FLOCKSCOPE_RECORDS_STATUS_MEMBERS_H_
