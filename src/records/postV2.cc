#include "records/postV2.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/decimalId.h"
#include "base/isoTime.h"
#include "records/jsonReading.h"
#include "records/recordMembers.h"

namespace flockscope {
namespace {

using simdjson::dom::element;

// Reads the kind facts of referenced_tweets, an array of objects whose
// `type` says what the post does with the one it references.
void readReferences(element value, KindFacts& facts) {
  simdjson::dom::array references;
  if (value.get_array().get(references)) return;
  facts.retweet = facts.reply = facts.quote = false;
  for (element reference : references) {
    std::string_view type;
    if (reference["type"].get_string().get(type)) continue;
    facts.retweet |= type == "retweeted";
    facts.reply |= type == "replied_to";
    facts.quote |= type == "quoted";
  }
}

// Reads public_metrics: like_count and retweet_count, the likes and reposts.
void readMetrics(element value, Tweet& tweet) {
  simdjson::dom::object metrics;
  if (value.get_object().get(metrics)) return;
  for (simdjson::dom::key_value_pair metric : metrics) {
    if (metric.key != "like_count" && metric.key != "retweet_count") continue;
    if (std::optional<std::int64_t> count = readCount(metric.value, CountForm::kInteger)) {
      (metric.key == "like_count" ? tweet.likes : tweet.reposts) = count;
    }
  }
}

// Reads member `key`, one of the post's record members, into `tweet` and
// `facts`; false when `key` is none of them. No value refuses the post: one
// of another type than the member takes, null included, is passed over.
bool readRecordMember(std::string_view key, element value, Tweet& tweet, KindFacts& facts) {
  if (key == "referenced_tweets") {
    readReferences(value, facts);
  } else if (key == "entities") {
    readEntities(value, kPostEntitiesV2, tweet);
  } else if (key == "public_metrics") {
    readMetrics(value, tweet);
  } else if (key == "lang") {
    std::string_view lang;
    if (!value.get_string().get(lang)) tweet.lang.assign(lang);
  } else {
    return false;
  }
  return true;
}

// Whether `key` is one of the members that may refuse a post.
bool isOwnMember(std::string_view key) {
  return key == "id" || key == "text" || key == "created_at" || key == "source";
}

// Reads member `key`, an isOwnMember, into `tweet`: nothing, or why its
// value does not fit ("has the wrong type", ...). null reads as absent: id
// 0, no text, no time, no client.
std::optional<std::string_view> readOwnMember(std::string_view key, element value, Tweet& tweet) {
  if (value.is_null()) {
    if (key == "id") tweet.id = 0;
    if (key == "text") tweet.text.clear();
    if (key == "created_at") tweet.time.reset();
    if (key == "source") {
      tweet.source.clear();
      tweet.source_form = SourceForm::kAbsent;
    }
    return std::nullopt;
  }
  std::string_view text;
  if (value.get_string().get(text)) return "has the wrong type";
  if (key == "id") {
    std::optional<std::int64_t> id = parseDecimalId(text);
    if (!id) return "is not decimal digits within int64 range";
    tweet.id = *id;
  } else if (key == "text") {
    tweet.text.assign(text);
  } else if (key == "created_at") {
    std::optional<std::int64_t> seconds = isoTimeSeconds(text, IsoTimeRules::kExact);
    if (!seconds) return "is not a valid time";
    tweet.time = std::chrono::sys_seconds{std::chrono::seconds{*seconds}};
  } else {
    tweet.source.assign(text);
    tweet.source_form = SourceForm::kName;
  }
  return std::nullopt;
}

// The username of the mention of `entities` whose id is `user_id`; empty
// when none is, or `user_id` is empty.
std::string_view mentionWithId(element entities, std::string_view user_id) {
  simdjson::dom::array mentions;
  if (user_id.empty() || entities["mentions"].get_array().get(mentions)) return {};
  for (element mention : mentions) {
    std::string_view id;
    std::string_view name;
    if (!mention["id"].get_string().get(id) && id == user_id &&
        !mention["username"].get_string().get(name)) {
      return name;
    }
  }
  return {};
}

// The account a reply answers: the mention whose id the post names as the
// replied-to user; else, told from the text, the first mention of one that
// begins with a mention; else none (unknown).
void setReplyTo(std::optional<element> entities, std::string_view replied_user, Tweet& tweet) {
  if (entities) {
    if (std::string_view name = mentionWithId(*entities, replied_user); !name.empty()) {
      tweet.reply_to.assign(name);
      return;
    }
  }
  if (tweet.text.starts_with('@') && !tweet.mentions.empty()) {
    tweet.reply_to = tweet.mentions.front();
    tweet.kind_inferred = true;
  }
}

}  // namespace

std::optional<Failure> readPostV2(element post, std::size_t index, bool full_text, Tweet& tweet) {
  tweet.source_form = SourceForm::kAbsent;
  if (post.is_null()) return std::nullopt;
  simdjson::dom::object members;
  if (post.get_object().get(members)) {
    return decodeFailure("post " + std::to_string(index) + " is not an object");
  }
  std::optional<std::string_view> note;
  std::optional<element> entities;
  std::string_view replied_user;
  KindFacts facts;
  for (simdjson::dom::key_value_pair member : members) {
    if (member.key == "entities") entities = member.value;
    if (member.key == "in_reply_to_user_id" && member.value.get_string().get(replied_user)) {
      replied_user = {};
    }
    if (readRecordMember(member.key, member.value, tweet, facts)) continue;
    if (member.key == "note_tweet") {
      // Only a string note replaces the text; anything else is passed over.
      element note_text;
      std::string_view text;
      if (full_text && !member.value["text"].get(note_text) && !note_text.get_string().get(text)) {
        note = text;
      }
      continue;
    }
    if (!isOwnMember(member.key)) continue;
    if (std::optional<std::string_view> why = readOwnMember(member.key, member.value, tweet)) {
      return decodeFailure("post " + std::to_string(index) + ": member \"" +
                           std::string(member.key) + "\" " + std::string(*why));
    }
  }
  if (note) tweet.text.assign(*note);
  setKind(facts, tweet);
  // The service names only the id of the account replied to.
  if (facts.reply) setReplyTo(entities, replied_user, tweet);
  return std::nullopt;
}

}  // namespace flockscope
