/*
 * Reads the members that post records share into a Tweet, passing over values that do not fit.
 */
#include "records/recordMembers.h"

#include "base/decimalId.h"

namespace flockscope {

void readNames(simdjson::dom::element value, std::string_view key,
               std::vector<std::string>& names) {
  names.clear();
  simdjson::dom::array entries;
  if (value.get_array().get(entries)) return;
  for (simdjson::dom::element entry : entries) {
    std::string_view name;
    // Indexing an entry that is not an object yields an error, which get_string() passes on, so
    // such entries drop out here.
    if (!entry[key].get_string().get(name)) names.emplace_back(name);
  }
}

std::optional<std::int64_t> readCount(simdjson::dom::element value, CountForm form) {
  if (form == CountForm::kDecimalText) {
    std::string_view text;
    if (value.get_string().get(text)) return std::nullopt;
    return parseDecimalId(text);
  }
  std::int64_t number = 0;
  if (value.get_int64().get(number) || number < 0) return std::nullopt;
  return number;
}

// Call this once the text is final, since a repost without a name in `facts` takes it from
// tweet.text.
void setKind(const KindFacts& facts, Tweet& tweet) {
  tweet.kind = postKindOf(facts.retweet, facts.reply, facts.quote);
  if (facts.retweet) {
    tweet.reposted.assign(facts.reposted.empty() ? repostedName(tweet.text) : facts.reposted);
  }
}

void readEntities(simdjson::dom::element value, const EntityNames& names, Tweet& tweet) {
  simdjson::dom::object entities;
  if (value.get_object().get(entities)) return;
  // Cleared only once `value` proves to be an object; from here a missing array means an empty
  // list.
  tweet.mentions.clear();
  tweet.links.clear();
  for (simdjson::dom::key_value_pair entity : entities) {
    if (entity.key == names.mentions) readNames(entity.value, names.mention_name, tweet.mentions);
    if (entity.key == "urls") readNames(entity.value, "expanded_url", tweet.links);
  }
}

}  // namespace flockscope
