// The members every record shape of a post holds in some form, each read
// one way for all of them: a list of names, a count, the facts that tell a
// post's kind, and the entities (the accounts a post mentions and its links).
// None of them refuses a record: a value of another type than the member
// takes is passed over.
#ifndef FLOCKSCOPE_RECORDS_RECORD_MEMBERS_H_
#define FLOCKSCOPE_RECORDS_RECORD_MEMBERS_H_

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/tweet.h"

namespace flockscope {

// Replaces `names` with the strings of member `key` of each object of
// `value`, an array; the elements that are not objects with a string of that
// name are left out. A `value` that is not an array leaves `names` empty.
void readNames(simdjson::dom::element value, std::string_view key, std::vector<std::string>& names);

// How a source writes its counts.
enum class CountForm : std::uint8_t {
  kInteger,      // a JSON integer
  kDecimalText,  // a string of its decimal digits
};

// A count written as `form` says: a whole number of at least 0 within int64;
// nullopt for anything else.
std::optional<std::int64_t> readCount(simdjson::dom::element value, CountForm form);

// What the members that tell a post's kind gave.
struct KindFacts {
  bool retweet = false;       // it passes on another account's post
  bool reply = false;         // it answers a post
  bool quote = false;         // it comments on a post it embeds
  std::string_view reposted;  // of a repost, the account reposted, where the record names it
};

// Sets the kind of `tweet` to postKindOf(retweet, reply, quote) and, of a
// repost, its reposted account to facts.reposted where that is not empty,
// else to the name its text gives after "RT @" (repostedName).
void setKind(const KindFacts& facts, Tweet& tweet);

// The names a record shape gives its entities: the array of mentions and
// the member of each that names the account; the links are the
// expanded_url of each object of the array urls in every shape.
struct EntityNames {
  std::string_view mentions;
  std::string_view mention_name;
};

// The entities of a v1.1-shaped status: user_mentions[].screen_name.
inline constexpr EntityNames kStatusEntities{"user_mentions", "screen_name"};
// The entities of a version 2 post: mentions[].username.
inline constexpr EntityNames kPostEntitiesV2{"mentions", "username"};

// Reads `value`, the entities object, into the mentions and links of
// `tweet`, which it replaces, each list by readNames in its order; a `value`
// that is not an object is passed over.
void readEntities(simdjson::dom::element value, const EntityNames& names, Tweet& tweet);

}  // namespace flockscope

#endif  // FLOCKSCOPE_RECORDS_RECORD_MEMBERS_H_
