/*
 * Turns one JSON status into a Tweet: a single pass over its members, then the steps that need all
 * of them. The pass parks ids and texts in slots as the source's rules say, writes the creation
 * date and source straight into the tweet, and offers the rest to readRecordMember, then to the
 * caller's callback. Afterwards the id and text are picked from the slots and the kind is settled
 * from the facts gathered. A refusal can leave the tweet partly filled.
 */
#include "records/statusMembers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/createdAt.h"
#include "base/decimalId.h"

namespace flockscope {
namespace {

using Takes = MemberRule::Takes;
using Otherwise = MemberRule::Otherwise;

// What the members of one name have given so far.
struct Slot {
  bool has_value = false;
  bool is_number = false;
  std::int64_t number = 0;
  // A view into the parsed document, not a copy, so the document must outlive the slot.
  std::string_view text;
};

// Reads `value` into `slot` by `rule`; false when the rule refuses it.
bool take(const MemberRule& rule, simdjson::dom::element value, Slot& slot) {
  // The rule must not be kNothing, which would be read here as a string; readStatusMembers keeps
  // such rules away.
  if (rule.takes == Takes::kNumber) {
    std::int64_t number = 0;
    // simdjson's get returns an error code, so `!` means success. A fraction or an integer beyond
    // int64 fails here and is judged by on_other.
    if (!value.get_int64().get(number)) {
      slot = Slot{.has_value = true, .is_number = true, .number = number, .text = {}};
      return true;
    }
  } else {
    std::string_view text;
    if (!value.get_string().get(text)) {
      slot = Slot{.has_value = true, .is_number = false, .number = 0, .text = text};
      return true;
    }
  }
  switch (value.is_null() ? rule.on_null : rule.on_other) {
    case Otherwise::kPassOver:
      return true;
    case Otherwise::kForget:
      // After "text":"a", a null that forgets empties the slot, while one passed over leaves "a".
      slot = Slot{};
      return true;
    case Otherwise::kFail:
      return false;
  }
  return false;
}

// Reads member `key`, one of the record's other members, into `tweet` and
// `facts`; false when `key` is none of them.
bool readRecordMember(std::string_view key, simdjson::dom::element value, const StatusRules& rules,
                      Tweet& tweet, KindFacts& facts) {
  std::string_view text;
  if (key == "in_reply_to_status_id_str") {
    // The last string decides: "12" followed by "" ends as no reply.
    if (!value.get_string().get(text)) facts.reply = !text.empty();
  } else if (key == "in_reply_to_screen_name") {
    if (!value.get_string().get(text)) tweet.reply_to.assign(text);
  } else if (key == "entities") {
    readEntities(value, kStatusEntities, tweet);
  } else if (key == "favorite_count" || key == "retweet_count") {
    if (std::optional<std::int64_t> count = readCount(value, rules.counts)) {
      (key == "favorite_count" ? tweet.likes : tweet.reposts) = count;
    }
  } else if (key == "lang") {
    if (!value.get_string().get(text)) tweet.lang.assign(text);
  } else if (rules.kind_signs == KindSigns::kStatusMembers && key == "retweeted_status") {
    // Returning true marks the member as handled, so the caller's callback doesn't see it; an
    // earlier repost still stands.
    if (value.is_null()) return true;
    facts.retweet = true;
    if (value.at_pointer("/user/screen_name").get_string().get(text)) text = {};
    facts.reposted = text;
  } else if (rules.kind_signs == KindSigns::kStatusMembers && key == "is_quote_status") {
    bool quote = false;
    if (!value.get_bool().get(quote)) facts.quote = quote;
  } else {
    // Under kTextAndLinks, retweeted_status and is_quote_status also end here and go to the
    // callback.
    return false;
  }
  return true;
}

}  // namespace

bool isPostLink(std::string_view url) {
  if (url.starts_with("https://twitter.com/")) {
    url.remove_prefix(20);
  } else if (url.starts_with("https://x.com/")) {
    url.remove_prefix(14);
  } else {
    return false;
  }
  std::size_t name = 0;
  while (name < url.size() && isNameCharacter(url[name])) ++name;
  if (name == 0 || !url.substr(name).starts_with("/status/")) return false;
  // Drops the name and the 8 characters of "/status/": "ann/status/42?s=1" has name 3, loses 11,
  // and leaves "42?s=1".
  url.remove_prefix(name + 8);
  std::size_t id = 0;
  while (id < url.size() && url[id] >= '0' && url[id] <= '9') ++id;
  // The size test comes first so that url[id] is never read past the end.
  return id > 0 && (id == url.size() || url[id] == '?' || url[id] == '#');
}

std::optional<StatusProblem> readStatusMembers(simdjson::dom::object status,
                                               const StatusRules& rules, Tweet& tweet,
                                               OtherMembers other) {
  using Kind = StatusProblem::Kind;
  static constexpr MemberRule kPlainText{Takes::kString, Otherwise::kForget, Otherwise::kFail};
  Slot id_str, id, full_text, text;
  KindFacts facts;
  for (simdjson::dom::key_value_pair member : status) {
    std::string_view key = member.key;
    const MemberRule* rule = nullptr;
    Slot* slot = nullptr;
    std::string* field = nullptr;
    if (key == "id_str") {
      rule = &rules.id_str;
      slot = &id_str;
    } else if (key == "id") {
      rule = &rules.id;
      slot = &id;
    } else if (key == "full_text") {
      rule = &rules.full_text;
      slot = &full_text;
    } else if (key == "text") {
      rule = &rules.text;
      slot = &text;
    } else if (key == "created_at") {
      field = &tweet.created_at;
    } else if (key == "source") {
      field = &tweet.source;
    }
    if (field) {
      Slot value;
      // The slot is new for each member, so a null yields empty text and clears what an earlier
      // duplicate gave.
      if (!take(kPlainText, member.value, value))
        return StatusProblem{Kind::kWrongType, key, {}, {}};
      field->assign(value.text);
    } else if (rule && rule->takes != Takes::kNothing) {
      if (!take(*rule, member.value, *slot)) return StatusProblem{Kind::kWrongType, key, {}, {}};
    } else if (!rule && readRecordMember(key, member.value, rules, tweet, facts)) {
      continue;
    } else if (!other(member)) {
      // Reached too by a member whose rule is kNothing, since its set `rule` skips
      // readRecordMember.
      return StatusProblem{Kind::kRefused, key, {}, {}};
    }
  }
  // Having a value decides, not being valid: id_str "abc" beside id 7 is refused, with no fallback
  // to 7.
  const Slot* id_slot = id_str.has_value ? &id_str : id.has_value ? &id : nullptr;
  std::string_view id_key = id_slot == &id_str ? "id_str" : "id";
  if (id_slot && id_slot->is_number) {
    tweet.id = id_slot->number;
  } else if (id_slot) {
    std::optional<std::int64_t> number = parseDecimalId(id_slot->text);
    if (!number) return StatusProblem{Kind::kNotAnId, id_key, id_slot->text, {}};
    tweet.id = *number;
  } else if (rules.needs_id) {
    return StatusProblem{Kind::kNoId, {}, {}, {}};
  }
  // A number such as 0 gets this far and is refused only where an id is needed; the problem then
  // carries it.
  if (id_slot && rules.needs_id && tweet.id <= 0) {
    return StatusProblem{Kind::kNotAnId, id_key, id_slot->text, tweet.id};
  }
  // An empty full_text string still has a value, so it wins over a filled text.
  tweet.text.assign(full_text.has_value ? full_text.text : text.text);
  // Checked after the loop because a missing source is never visited there.
  if (rules.empty_source_is_no_client && tweet.source.empty()) {
    tweet.source_form = SourceForm::kAbsent;
  }
  tweet.time = createdAtTime(tweet.created_at);
  facts.reply = facts.reply || !tweet.reply_to.empty();
  if (rules.kind_signs == KindSigns::kTextAndLinks) {
    // Needs the text assigned above, and the links that the loop read from entities.
    facts.retweet = isRepostText(tweet.text);
    facts.quote =
        std::ranges::any_of(tweet.links, [](const std::string& link) { return isPostLink(link); });
    // A reply is stated by its members; any other kind is told from the
    // text and links, which may lack a quote's signs.
    tweet.kind_inferred = !facts.reply;
  }
  setKind(facts, tweet);
  return std::nullopt;
}

}  // namespace flockscope
