#include "sources/archiveRecords.h"

#include <simdjson.h>

#include <chrono>

#include "api/statusMembers.h"
#include "base/decimalId.h"
#include "base/isoTime.h"

namespace flockscope {
namespace {

using simdjson::dom::element;

std::optional<std::int64_t> twoDigits(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' ||
      text[at + 1] > '9') {
    return std::nullopt;
  }
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

std::optional<std::int64_t> epochSeconds(int year, unsigned month, unsigned day, std::int64_t hour,
                                         std::int64_t minute, std::int64_t second) {
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                   std::chrono::day(day)};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

std::optional<std::string> readPost(element value, Tweet& post, std::vector<std::int64_t>& chain) {
  simdjson::dom::object members;
  if (value["tweet"].get_object().get(members)) return "not a {\"tweet\": {…}} object";
  auto editInfo = [&](simdjson::dom::key_value_pair member) {
    if (member.key != "edit_info") return true;
    simdjson::dom::array ids;
    if (member.value.at_pointer("/initial/editTweetIds").get_array().get(ids) &&
        member.value.at_pointer("/edit/editControlInitial/editTweetIds").get_array().get(ids)) {
      return true;
    }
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
  if (!members["noteTweetId"].get_string().get(id_text)) id = parseDecimalId(id_text);
  note = Note{id, *second, std::string(text)};
  return std::nullopt;
}

std::optional<std::int64_t> v11Seconds(std::string_view text) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (text.size() != 30 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ' ||
      text[25] != ' ') {
    return std::nullopt;
  }
  std::size_t month = kMonths.find(text.substr(4, 3));
  if (month == std::string_view::npos || month % 3 != 0) return std::nullopt;
  auto day = twoDigits(text, 8), hour = twoDigits(text, 11), minute = twoDigits(text, 14),
       second = twoDigits(text, 17), offset_hours = twoDigits(text, 21),
       offset_minutes = twoDigits(text, 23), century = twoDigits(text, 26),
       years = twoDigits(text, 28);
  if (!day || !hour || !minute || !second || !offset_hours || !offset_minutes || !century ||
      !years || (text[20] != '+' && text[20] != '-')) {
    return std::nullopt;
  }
  auto local =
      epochSeconds(static_cast<int>(*century * 100 + *years), static_cast<unsigned>(month / 3 + 1),
                   static_cast<unsigned>(*day), *hour, *minute, *second);
  if (!local) return std::nullopt;
  std::int64_t offset = (*offset_hours * 60 + *offset_minutes) * 60;
  return text[20] == '+' ? *local - offset : *local + offset;
}

}  // namespace flockscope
