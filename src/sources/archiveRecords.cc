/*
 * Converts single elements of the archive's JSON into the program's own records. Both readers
 * return a reason only when the element is refused. readNote also returns nothing for a note it
 * skips, so its caller has to look at whether the note was filled.
 */
#include "sources/archiveRecords.h"

#include <simdjson.h>

#include "base/decimalId.h"
#include "base/isoTime.h"
#include "records/statusRules.h"

namespace flockscope {
namespace {

using simdjson::dom::element;

}  // namespace

std::optional<std::string> readPost(element value, Tweet& post, std::vector<std::int64_t>& chain) {
  simdjson::dom::object members;
  if (value["tweet"].get_object().get(members)) return "not a {\"tweet\": {…}} object";
  auto editInfo = [&](simdjson::dom::key_value_pair member) {
    if (member.key != "edit_info") return true;
    simdjson::dom::array ids;
    // Each get yields an error code, so this returns only when both paths fail; the second is
    // tried only if the first does.
    if (member.value.at_pointer("/initial/editTweetIds").get_array().get(ids) &&
        member.value.at_pointer("/edit/editControlInitial/editTweetIds").get_array().get(ids)) {
      return true;
    }
    // A list of one id names no other version, so the chain stays empty.
    if (ids.size() < 2) return true;
    for (element version : ids) {
      std::string_view version_id;
      if (version.get_string().get(version_id)) continue;
      if (auto number = parseDecimalId(version_id)) chain.push_back(*number);
    }
    return true;
  };
  if (auto problem = readStatusMembers(members, status_rules::kArchive, post, editInfo)) {
    switch (problem->kind) {
      case StatusProblem::Kind::kNoId:
        return "no id_str";
      case StatusProblem::Kind::kNotAnId:
        // At most 40 bytes of the bad value go into the message, however long it is.
        return "id_str \"" + std::string(problem->text.substr(0, 40)) + "\" is not an id";
      default:
        return std::string(problem->key) + " is not a string";
    }
  }
  return std::nullopt;
}

std::optional<std::string> readNote(element value, std::optional<Note>& note) {
  simdjson::dom::object members;
  if (value["noteTweet"].get_object().get(members)) return "not a {\"noteTweet\": {…}} object";
  std::string_view created, text, id_text;
  if (members["createdAt"].get_string().get(created) ||
      members.at_pointer("/core/text").get_string().get(text)) {
    return std::nullopt;  // nothing to place
  }
  std::optional<std::int64_t> second = isoTimeSeconds(created, IsoTimeRules::kLenient);
  if (!second) return std::nullopt;
  std::optional<std::int64_t> id;
  // A missing or non-decimal id leaves the note usable without one.
  if (!members["noteTweetId"].get_string().get(id_text)) id = parseDecimalId(id_text);
  note = Note{id, *second, std::string(text)};
  return std::nullopt;
}

}  // namespace flockscope
