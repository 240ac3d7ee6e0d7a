/*
 * Reads the id, the texts, the creation time and the source of one status in a single pass over
 * its JSON members. Plain fields are written to the tweet at once, while ids and texts are
 * gathered in slots, since which of two names counts can be decided only after the last member.
 * The caller's rules settle what a null or a wrong type does, and its callback judges the
 * remaining members. A problem ends the reading at once and leaves the tweet partly filled.
 */
#include "api/statusMembers.h"

#include "base/decimalId.h"

namespace flockscope {
namespace {

using Takes = MemberRule::Takes;
using Otherwise = MemberRule::Otherwise;

// What the members of one name have given so far.
struct Slot {
  // Kept apart from the value, so that an empty string or a 0 still counts as given.
  bool has_value = false;
  bool is_number = false;
  std::int64_t number = 0;
  std::string_view text;
};

// Reads `value` into `slot` by `rule`; false when the rule refuses it.
bool take(const MemberRule& rule, simdjson::dom::element value, Slot& slot) {
  if (rule.takes == Takes::kNumber) {
    std::int64_t number = 0;
    // get returns an error code that is zero on success, hence the negation. A fraction or a
    // number beyond 64 signed bits is an error too and goes on to the switch.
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
  // After "id": 5, a second "id" that is refused leaves 5 in the slot under kPassOver and empties
  // the slot under kForget.
  switch (value.is_null() ? rule.on_null : rule.on_other) {
    case Otherwise::kPassOver:
      return true;
    case Otherwise::kForget:
      slot = Slot{};
      return true;
    case Otherwise::kFail:
      return false;
  }
  return false;
}

}  // namespace

std::optional<StatusProblem> readStatusMembers(simdjson::dom::object status,
                                               const StatusRules& rules, Tweet& tweet,
                                               OtherMembers other) {
  using Kind = StatusProblem::Kind;
  static constexpr MemberRule kPlainText{Takes::kString, Otherwise::kForget, Otherwise::kFail};
  Slot id_str, id, full_text, text;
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
      // A new slot for each member, so a forgotten value gives an empty text that replaces what an
      // earlier member of the same name wrote.
      Slot value;
      if (!take(kPlainText, member.value, value))
        return StatusProblem{Kind::kWrongType, key, {}, {}};
      field->assign(value.text);
    } else if (rule && rule->takes != Takes::kNothing) {
      // A listed name whose rule takes kNothing does not get here; it goes to the callback like an
      // unknown one.
      if (!take(*rule, member.value, *slot)) return StatusProblem{Kind::kWrongType, key, {}, {}};
    } else if (!other(member)) {
      return StatusProblem{Kind::kRefused, key, {}, {}};
    }
  }
  // id_str wins over id wherever the two stand in the object.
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
  // An id of 0 or below is refused only where an id is needed; otherwise it is kept as read.
  if (id_slot && rules.needs_id && tweet.id <= 0) {
    return StatusProblem{Kind::kNotAnId, id_key, id_slot->text, tweet.id};
  }
  // A full_text that is present but empty still wins over text. With neither given, the tweet's
  // text is cleared.
  tweet.text.assign(full_text.has_value ? full_text.text : text.text);
  return std::nullopt;
}

}  // namespace flockscope
