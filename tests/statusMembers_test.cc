// The one reader of a v1.1-shaped status's members, by the rules of each
// source: where the id and the text come from, and what null and other
// types do; the kind, the accounts, links, counts and language of a post,
// over made-up shapes and over the real answers and archives of the tests.
#include "records/statusMembers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/createdAt.h"
#include "records/statusRules.h"
#include "tweetPrint.h"

namespace flockscope {
namespace {

using Kind = StatusProblem::Kind;

// What reading a status gives: its record, or the problem that refused it
// (the record then left empty), and the members passed to the caller.
struct Outcome {
  Tweet tweet;
  // Empty when the status was read to its end without a refusal.
  std::optional<Kind> problem;
  std::string key;                     // of the problem
  std::string bad_text;                // of a kNotAnId problem
  std::optional<std::int64_t> bad_id;  // of a kNotAnId problem: an id not above 0
  std::vector<std::string> others;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  PrintTo(o.tweet, &out);
  if (o.problem) {
    out << " problem " << static_cast<int>(*o.problem) << " at \"" << o.key << "\" \"" << o.bad_text
        << "\"";
    if (o.bad_id) out << " id " << *o.bad_id;
  }
  for (const std::string& other : o.others) out << " other " << other;
  return out;
}

// Reads `json` by `rules`; the members the rules leave go to the caller,
// which refuses one named "refuse".
Outcome read(std::string_view json, const StatusRules& rules) {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  EXPECT_FALSE(parser.parse(json).get_object().get(object)) << json;
  Outcome outcome;
  Tweet tweet;
  auto other = [&](simdjson::dom::key_value_pair member) {
    outcome.others.emplace_back(member.key);
    return member.key != "refuse";
  };
  std::optional<StatusProblem> problem = readStatusMembers(object, rules, tweet, other);
  if (problem) {
    outcome.problem = problem->kind;
    outcome.key = problem->key;
    outcome.bad_text = problem->text;
    outcome.bad_id = problem->id;
    return outcome;
  }
  outcome.tweet = std::move(tweet);
  return outcome;
}

Outcome record(std::int64_t id, std::string text, std::vector<std::string> others = {}) {
  Outcome outcome;
  outcome.tweet.id = id;
  outcome.tweet.text = std::move(text);
  outcome.others = std::move(others);
  return outcome;
}

// `outcome` of a post whose kind its reader inferred.
Outcome inferred(Outcome outcome) {
  outcome.tweet.kind_inferred = true;
  return outcome;
}

// The expected outcome of a refusal: the id stays 0 and the text empty, as read() leaves them.
// `bad_text` is needed just where the id's own text is reported.
Outcome refused(Kind kind, std::string key, std::string bad_text = {},
                std::vector<std::string> others = {}) {
  Outcome outcome;
  outcome.problem = kind;
  outcome.key = std::move(key);
  outcome.bad_text = std::move(bad_text);
  outcome.others = std::move(others);
  return outcome;
}

// `expected` as `rules` read a status without a source: a saved status or an
// archive's post names no client then, an answer's status keeps the anchor
// form (SourceWithoutClientOfEachSource checks that rule case by case).
Tweet clientAsRead(Tweet expected, const StatusRules& rules) {
  if (expected.source.empty() && rules.empty_source_is_no_client)
    expected.source_form = SourceForm::kAbsent;
  return expected;
}

Outcome clientAsRead(Outcome expected, const StatusRules& rules) {
  if (!expected.problem) expected.tweet = clientAsRead(std::move(expected.tweet), rules);
  return expected;
}

TEST(StatusMembersTest, IdTextAndNullRulesOfEachSource) {
  const StatusRules answer = status_rules::answer(false);
  const StatusRules answer_full = status_rules::answer(true);
  const StatusRules& saved = status_rules::kSaved;
  const StatusRules& archive = status_rules::kArchive;
  struct Case {
    std::string_view json;
    const StatusRules* rules;
    Outcome expected;
  } cases[] = {
      // A timeline answer: id a number, none needed, null as 0.
      {R"({"id":5,"text":"a"})", &answer, record(5, "a")},
      {R"({})", &answer, record(0, "")},
      {R"({"id":null,"text":null})", &answer, record(0, "")},
      {R"({"id":5,"id":null})", &answer, record(0, "")},
      {R"({"id":"5"})", &answer, refused(Kind::kWrongType, "id")},
      {R"({"id":5.0})", &answer, refused(Kind::kWrongType, "id")},
      {R"({"id":9223372036854775808})", &answer, refused(Kind::kWrongType, "id")},
      {R"({"id":9223372036854775807})", &answer, record(9223372036854775807, "")},
      {R"({"id_str":"x","id":1})", &answer, record(1, "", {"id_str"})},
      {R"({"text":"a","text":null})", &answer, record(0, "")},
      {R"({"text":7})", &answer, refused(Kind::kWrongType, "text")},
      // Without full_text the member is not the status's; with it, a string
      // replaces the text and anything else is passed over.
      {R"({"full_text":"long","text":"cut"})", &answer, record(0, "cut", {"full_text"})},
      {R"({"text":"cut","full_text":"long"})", &answer_full, record(0, "long")},
      {R"({"full_text":"long","text":null})", &answer_full, record(0, "long")},
      {R"({"full_text":"long","text":5})", &answer_full, refused(Kind::kWrongType, "text")},
      {R"({"text":"cut","full_text":5})", &answer_full, record(0, "cut")},
      {R"({"full_text":"long","full_text":null})", &answer_full, record(0, "long")},

      // A saved status: id_str before id, one needed, nulls passed over.
      {R"({"id_str":"12","id":11,"text":"a"})", &saved, record(12, "a")},
      {R"({"id_str":null,"id":11})", &saved, record(11, "")},
      {R"({"id":11,"id":null})", &saved, record(11, "")},
      {R"({"id_str":"12","id_str":null})", &saved, record(12, "")},
      {R"({"id_str":"x","id_str":"13"})", &saved, record(13, "")},  // the last counts
      {R"({"id_str":"x","id":11})", &saved, refused(Kind::kNotAnId, "id_str", "x")},
      {R"({"id_str":"-1"})", &saved, refused(Kind::kNotAnId, "id_str", "-1")},
      {R"({"id_str":12})", &saved, refused(Kind::kWrongType, "id_str")},
      {R"({"id":"11"})", &saved, refused(Kind::kWrongType, "id")},
      {R"({"text":"a"})", &saved, refused(Kind::kNoId, "")},
      {R"({"id":null})", &saved, refused(Kind::kNoId, "")},
      {R"({"id":1,"text":"a","text":null})", &saved, record(1, "a")},
      {R"({"id":1,"text":[]})", &saved, refused(Kind::kWrongType, "text")},
      {R"({"id":1,"full_text":"long","text":"cut"})", &saved, record(1, "long")},
      {R"({"id":1,"full_text":"long","full_text":5,"text":"cut"})", &saved, record(1, "cut")},
      {R"({"id":1,"full_text":null,"text":"cut"})", &saved, record(1, "cut")},

      // An archive's post: numbers as strings; id_str a string, else id.
      {R"({"id_str":"12","id":"11","full_text":"a"})", &archive, inferred(record(12, "a"))},
      {R"({"id":"11"})", &archive, inferred(record(11, ""))},
      {R"({"id":"11","id":11})", &archive, refused(Kind::kNoId, "")},  // a number is not its id
      {R"({"id":11})", &archive, refused(Kind::kNoId, "")},
      {R"({"id_str":null,"id":"11"})", &archive, refused(Kind::kWrongType, "id_str")},
      {R"({"id":"1x"})", &archive, refused(Kind::kNotAnId, "id", "1x")},
      {R"({"id_str":"00042"})", &archive, inferred(record(42, ""))},
      {R"({"id":"1","text":5})", &archive, inferred(record(1, ""))},
      {R"({"id":"1","text":"cut","text":null})", &archive, inferred(record(1, ""))},
      {R"({"id":"1","full_text":5,"text":"cut"})", &archive, inferred(record(1, "cut"))},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read(c.json, *c.rules), clientAsRead(c.expected, *c.rules)) << c.json;
}

// Saved statuses and archives take one rule of ids: a positive int64. The
// refusal names the id as the status writes it; an answer's ids, which
// nothing needs, are left as they are.
TEST(StatusMembersTest, SavedAndArchiveIdsAreAbove0) {
  const StatusRules answer = status_rules::answer(false);
  const StatusRules& saved = status_rules::kSaved;
  const StatusRules& archive = status_rules::kArchive;
  auto notAbove0 = [](std::string key, std::string text, std::int64_t id) {
    Outcome outcome = refused(Kind::kNotAnId, std::move(key), std::move(text));
    outcome.bad_id = id;
    return outcome;
  };
  struct Case {
    std::string_view json;
    const StatusRules* rules;
    Outcome expected;
  } cases[] = {
      {R"({"id":0})", &saved, notAbove0("id", "", 0)},
      {R"({"id":-5})", &saved, notAbove0("id", "", -5)},
      {R"({"id":-9223372036854775808})", &saved, notAbove0("id", "", INT64_MIN)},
      {R"({"id_str":"0","id":5})", &saved, notAbove0("id_str", "0", 0)},
      {R"({"id_str":"000"})", &saved, notAbove0("id_str", "000", 0)},
      {R"({"id_str":"-1"})", &saved, refused(Kind::kNotAnId, "id_str", "-1")},
      {R"({"id_str":"1","id":0})", &saved, record(1, "")},  // only the id that counts
      {R"({"id":1})", &saved, record(1, "")},
      {R"({"id_str":"0"})", &archive, notAbove0("id_str", "0", 0)},
      {R"({"id":"00"})", &archive, notAbove0("id", "00", 0)},
      {R"({"id_str":"-3"})", &archive, refused(Kind::kNotAnId, "id_str", "-3")},
      {R"({"id_str":"1"})", &archive, inferred(record(1, ""))},
      {R"({"id":0})", &answer, record(0, "")},
      {R"({"id":-5})", &answer, record(-5, "")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read(c.json, *c.rules), clientAsRead(c.expected, *c.rules)) << c.json;
}

TEST(StatusMembersTest, TimeAndClientAndOtherMembersAlike) {
  using namespace std::chrono;
  struct Source {
    StatusRules rules;
    std::string id;  // the member that gives id 3
    bool infers_kind;
  } sources[] = {{status_rules::answer(true), R"("id":3)", false},
                 {status_rules::kSaved, R"("id_str":"3")", false},
                 {status_rules::kArchive, R"("id_str":"3")", true}};
  for (const Source& s : sources) {
    auto status = [&](std::string members) { return "{" + s.id + "," + members + "}"; };
    Outcome whole = record(3, "", {"place"});
    whole.tweet.kind_inferred = s.infers_kind;
    whole.tweet.created_at = "Sat Nov 09 12:14:18 +0000 2024";
    whole.tweet.time = sys_days{2024y / 11 / 9} + 12h + 14min + 18s;
    whole.tweet.source = "<a>x</a>";
    EXPECT_EQ(
        read(
            status(
                R"("created_at":"Sat Nov 09 12:14:18 +0000 2024","source":"<a>x</a>","place":"en")"),
            s.rules),
        whole)
        << s.id;
    Outcome bare = record(3, "");
    bare.tweet.kind_inferred = s.infers_kind;
    EXPECT_EQ(read(status(R"("created_at":"x","created_at":null,"source":null)"), s.rules),
              clientAsRead(bare, s.rules))
        << s.id;
    EXPECT_EQ(read(status(R"("source":1)"), s.rules), refused(Kind::kWrongType, "source")) << s.id;
    EXPECT_EQ(read(R"({"created_at":{}})", s.rules), refused(Kind::kWrongType, "created_at"))
        << s.id;
    // The members the rules do not read go to the caller, in order; its
    // refusal stops the reading there, before the id is looked for.
    EXPECT_EQ(read(R"({"a":1,"refuse":2,"b":3})", s.rules),
              refused(Kind::kRefused, "refuse", "", {"a", "refuse"}))
        << s.id;
    EXPECT_EQ(read(R"({"source":1,"a":2})", s.rules), refused(Kind::kWrongType, "source")) << s.id;
  }
}

// A status whose source is missing, null or empty names no client when it
// is saved or comes from an archive; an answer's status keeps the anchor
// form, as the timeline reports have always counted it.
TEST(StatusMembersTest, SourceWithoutClientOfEachSource) {
  using enum SourceForm;
  const StatusRules answer = status_rules::answer(true);
  struct Case {
    std::string_view members;  // after the id
    std::string source;
    SourceForm answer_form, saved_form, archive_form;
  } cases[] = {
      {"", "", kAnchor, kAbsent, kAbsent},
      {R"(,"source":null)", "", kAnchor, kAbsent, kAbsent},
      {R"(,"source":"")", "", kAnchor, kAbsent, kAbsent},
      {R"(,"source":"<a>x</a>","source":null)", "", kAnchor, kAbsent, kAbsent},
      {R"(,"source":"<a>x</a>")", "<a>x</a>", kAnchor, kAnchor, kAnchor},
      {R"(,"source":null,"source":"<a>x</a>")", "<a>x</a>", kAnchor, kAnchor, kAnchor},
      {R"(,"source":"web")", "web", kAnchor, kAnchor, kAnchor},
  };
  for (const Case& c : cases) {
    for (auto [rules, id, form] :
         {std::tuple{&answer, R"("id":3)", c.answer_form},
          std::tuple{&status_rules::kSaved, R"("id_str":"3")", c.saved_form},
          std::tuple{&status_rules::kArchive, R"("id_str":"3")", c.archive_form}}) {
      std::string json = std::string("{") + id + std::string(c.members) + "}";
      Outcome expected = rules == &status_rules::kArchive ? inferred(record(3, "")) : record(3, "");
      expected.tweet.source = c.source;
      expected.tweet.source_form = form;
      EXPECT_EQ(read(json, *rules), expected) << json;
    }
  }
}

// What a status's record holds besides its id, text, time and client: the
// members the tables of records below are about.
struct Record {
  // When several signs are present, a repost wins over a reply and a reply over a quote. The other
  // fields are filled independently of the kind, so a repost can still have a `reply_to`.
  PostKind kind = PostKind::kOriginal;
  // The name of the account answered. It can be empty for a reply, when the status gives the id of
  // the post answered but no name.
  std::string reply_to;
  std::vector<std::string> mentions;
  std::vector<std::string> links;
  // Absent is not the same as 0: a count that is missing, negative, of the wrong type or too large
  // leaves this empty.
  std::optional<std::int64_t> likes;
  std::optional<std::int64_t> reposts;
  std::string lang;
  // The name of the account reposted, without its @. It is empty for other kinds, and also for a
  // repost that names the account neither in the reposted status nor in its text.
  std::string reposted;
};

// The whole record of `status` by `rules`; a refusal fails the test.
Tweet readTweet(simdjson::dom::object status, const StatusRules& rules,
                std::vector<std::string>* others = nullptr) {
  Tweet tweet;
  auto other = [&](simdjson::dom::key_value_pair member) {
    if (others) others->emplace_back(member.key);
    return true;
  };
  std::optional<StatusProblem> problem = readStatusMembers(status, rules, tweet, other);
  EXPECT_EQ(problem, std::nullopt) << simdjson::to_string(status);
  return tweet;
}

Tweet readTweet(std::string_view json, const StatusRules& rules,
                std::vector<std::string>* others = nullptr) {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  EXPECT_FALSE(parser.parse(json).get_object().get(object)) << json;
  return readTweet(object, rules, others);
}

// The whole record of a status of `id` and `text`, with neither time nor
// client, and the other members `record` gives.
Tweet post(std::int64_t id, std::string text, const Record& record) {
  Tweet tweet;
  tweet.id = id;
  tweet.text = std::move(text);
  tweet.kind = record.kind;
  tweet.reply_to = record.reply_to;
  tweet.mentions = record.mentions;
  tweet.links = record.links;
  tweet.likes = record.likes;
  tweet.reposts = record.reposts;
  tweet.lang = record.lang;
  tweet.reposted = record.reposted;
  return tweet;
}

// `tweet`, its kind inferred by its reader.
Tweet inferred(Tweet tweet) {
  tweet.kind_inferred = true;
  return tweet;
}

// Builds an expected record from the kind and the members tied to it; the counts stay absent and
// the language empty. A case that expects counts wraps this in counted().
Record with(PostKind kind, std::string reply_to = {}, std::vector<std::string> mentions = {},
            std::vector<std::string> links = {}) {
  Record record;
  record.kind = kind;
  record.reply_to = std::move(reply_to);
  record.mentions = std::move(mentions);
  record.links = std::move(links);
  return record;
}

// Adds the counts, the language and the account reposted to a record made by with(). All four are
// overwritten, so an argument of {} means absent or empty. The likes come first, though the
// statuses in the cases mostly write retweet_count before favorite_count.
Record counted(Record record, std::optional<std::int64_t> likes,
               std::optional<std::int64_t> reposts, std::string lang = {},
               std::string reposted = {}) {
  record.likes = likes;
  record.reposts = reposts;
  record.lang = std::move(lang);
  record.reposted = std::move(reposted);
  return record;
}

// The rules of a timeline answer's status, without full texts and with them.
const StatusRules kAnswer = status_rules::answer(false);
const StatusRules kAnswerFull = status_rules::answer(true);

// A status, the rules it is read by, and its record.
struct RecordCase {
  std::string_view json;
  const StatusRules* rules;
  Tweet expected;
};

void expectRecords(const std::vector<RecordCase>& cases) {
  for (const RecordCase& c : cases)
    EXPECT_EQ(readTweet(c.json, *c.rules), clientAsRead(c.expected, *c.rules)) << c.json;
}

TEST(StatusMembersTest, KindOfEachSource) {
  using enum PostKind;
  expectRecords({
      // v1.1 statuses, as a timeline answer of the tests' pages gives them.
      {R"({"id":1,"id":1,"text":"@hemos Come visit Seattle!","in_reply_to_status_id":674419054686310401,
          "in_reply_to_status_id_str":"674419054686310401","in_reply_to_user_id":42,
          "in_reply_to_screen_name":"hemos","is_quote_status":false,"retweet_count":0,
          "favorite_count":0,"entities":{"hashtags":[],"symbols":[],"user_mentions":[
          {"screen_name":"hemos","name":"hemos","id":42,"id_str":"42","indices":[0,6]}],
          "urls":[]},"lang":"en"})",
       &kAnswer,
       post(1, "@hemos Come visit Seattle!",
            counted(with(kReply, "hemos", {"hemos"}), 0, 0, "en"))},
      {R"({"id":1,"text":"When is Buzzfeed going to write https://t.co/x",
          "in_reply_to_status_id_str":null,"in_reply_to_screen_name":null,"is_quote_status":true,
          "retweet_count":0,"favorite_count":2,"entities":{"user_mentions":[],"urls":[
          {"url":"https://t.co/x","expanded_url":"https://twitter.com/xeni/status/671749140251090944",
          "display_url":"twitter.com/xeni/status/6…","indices":[32,55]}]},"lang":"en"})",
       &kAnswer,
       post(1, "When is Buzzfeed going to write https://t.co/x",
            counted(with(kQuote, "", {}, {"https://twitter.com/xeni/status/671749140251090944"}), 2,
                    0, "en"))},
      {R"({"id":1,"text":"RT @twittermedia: Halloween #Stickers are here!","retweeted_status":{
          "id":7,"text":"Halloween #Stickers are here!","user":{"screen_name":"twittermedia"},
          "is_quote_status":false,"retweet_count":2493,"favorite_count":5112},
          "is_quote_status":false,"retweet_count":2493,"favorite_count":0,
          "entities":{"user_mentions":[{"screen_name":"twittermedia"}],"urls":[]},"lang":"en"})",
       &kAnswer,
       post(1, "RT @twittermedia: Halloween #Stickers are here!",
            counted(with(kRetweet, "", {"twittermedia"}), 0, 2493, "en", "twittermedia"))},
      // A repost above a reply above a quote; the reposted account from the
      // reposted status, else from the text.
      {R"({"in_reply_to_screen_name":"a","is_quote_status":true,"retweeted_status":{}})", &kAnswer,
       post(0, "", counted(with(kRetweet, "a"), {}, {}))},
      {R"({"text":"RT @Name: hi","retweeted_status":{"user":{"screen_name":7}}})", &kAnswer,
       post(0, "RT @Name: hi", counted(with(kRetweet), {}, {}, "", "Name"))},
      {R"({"full_text":"RT @Long: hi","retweeted_status":{"user":{"screen_name":""}}})",
       &kAnswerFull, post(0, "RT @Long: hi", counted(with(kRetweet), {}, {}, "", "Long"))},
      {R"({"text":"RT @Name hi","retweeted_status":1})", &kAnswer,
       post(0, "RT @Name hi", with(kRetweet))},
      {R"({"text":"RT @Name: hi","retweeted_status":null})", &kAnswer,
       post(0, "RT @Name: hi", with(kOriginal))},
      {R"({"id":1,"in_reply_to_screen_name":"a","is_quote_status":true})", &status_rules::kSaved,
       post(1, "", with(kReply, "a"))},
      // A reply to an account whose name the status does not give, and one to
      // an account without the status it answers.
      {R"({"id":1,"in_reply_to_status_id_str":"5","in_reply_to_screen_name":null})", &kAnswer,
       post(1, "", with(kReply))},
      {R"({"id":1,"in_reply_to_status_id_str":"","in_reply_to_screen_name":"a"})",
       &status_rules::kSaved, post(1, "", with(kReply, "a"))},
      {R"({"id":1,"in_reply_to_status_id_str":"","in_reply_to_screen_name":""})",
       &status_rules::kSaved, post(1, "", with(kOriginal))},
      {R"({"id":1,"in_reply_to_status_id_str":5,"in_reply_to_screen_name":["a"]})", &kAnswer,
       post(1, "", with(kOriginal))},
      {R"({"id":1,"is_quote_status":true})", &status_rules::kSaved, post(1, "", with(kQuote))},
      {R"({"id":1,"is_quote_status":"true"})", &status_rules::kSaved, post(1, "", with(kOriginal))},
      {R"({"id":1,"is_quote_status":true,"is_quote_status":null})", &kAnswer,
       post(1, "", with(kQuote))},
      {R"({"is_quote_status":true,"is_quote_status":false})", &kAnswer,
       post(0, "", with(kOriginal))},
      // Only the v1.1 members tell a v1.1 status's kind.
      {R"({"id":1,"text":"RT @a: b","entities":{"urls":[{"expanded_url":"https://x.com/a/status/1"}]}})",
       &status_rules::kSaved,
       post(1, "RT @a: b", with(kOriginal, "", {}, {"https://x.com/a/status/1"}))},
  });
}

TEST(StatusMembersTest, CountsEntitiesAndLanguageOfEachSource) {
  using enum PostKind;
  expectRecords({
      // Counts: integers of at least 0; anything else leaves them absent.
      {R"({"id":1,"favorite_count":3,"retweet_count":9223372036854775807})", &status_rules::kSaved,
       post(1, "", counted(with(kOriginal), 3, 9223372036854775807))},
      {R"({"id":1,"favorite_count":"3","retweet_count":-1})", &kAnswer,
       post(1, "", counted(with(kOriginal), {}, {}))},
      {R"({"favorite_count":3.0,"retweet_count":1e2})", &kAnswer,
       post(0, "", counted(with(kOriginal), {}, {}))},
      {R"({"favorite_count":3,"favorite_count":null})", &kAnswer,
       post(0, "", counted(with(kOriginal), 3, {}))},
      {R"({"favorite_count":18446744073709551615})", &kAnswer,
       post(0, "", counted(with(kOriginal), {}, {}))},
      // Entities: the strings of the objects of the two arrays, in order.
      {R"({"entities":{"user_mentions":[{"screen_name":"a"},{"screen_name":null},{},"b",
          {"screen_name":"A"}],"urls":[{"expanded_url":"http://e.com"},{"url":"https://t.co/1",
          "expanded_url":null},{"expanded_url":"https://f.org/p"}],"media":[
          {"expanded_url":"https://twitter.com/a/status/1/photo/1"}]}})",
       &kAnswer, post(0, "", with(kOriginal, "", {"a", "A"}, {"http://e.com", "https://f.org/p"}))},
      {R"({"entities":{"user_mentions":{"screen_name":"a"},"urls":"http://e.com"}})", &kAnswer,
       post(0, "", with(kOriginal))},
      {R"({"entities":{"user_mentions":[{"screen_name":"a"}]},"entities":null})", &kAnswer,
       post(0, "", with(kOriginal, "", {"a"}))},
      {R"({"entities":{"user_mentions":[{"screen_name":"a"}]},"entities":{}})", &kAnswer,
       post(0, "", with(kOriginal))},
      {R"({"id":1,"entities":[]})", &status_rules::kSaved, post(1, "", with(kOriginal))},
      {R"({"id":1,"lang":"und"})", &status_rules::kSaved,
       post(1, "", counted(with(kOriginal), {}, {}, "und"))},
      {R"({"lang":"en","lang":5})", &kAnswer, post(0, "", counted(with(kOriginal), {}, {}, "en"))},

  });
}

TEST(StatusMembersTest, RecordOfAnArchivePost) {
  using enum PostKind;
  expectRecords({
      // An archive's posts, as the fixture archives give them: counts in
      // decimal text, a repost by its text, a quote by a link to a post.
      {R"({"id_str":"1","full_text":"RT @notasintel: #DANA\n\nUn amigo me pasa","retweeted":false,
          "entities":{"hashtags":[{"text":"DANA","indices":["16","21"]}],"user_mentions":[{
          "name":"Notas de Inteligencia","screen_name":"notasintel","indices":["3","14"],
          "id_str":"1636359069878431746","id":"1636359069878431746"}],"urls":[]},
          "favorite_count":"0","retweet_count":"0","lang":"es"})",
       &status_rules::kArchive,
       inferred(post(1, "RT @notasintel: #DANA\n\nUn amigo me pasa",
                     counted(with(kRetweet, "", {"notasintel"}), 0, 0, "es", "notasintel")))},
      {R"({"id_str":"1","full_text":"@Dr___Mario HODL","in_reply_to_status_id_str":"1671524094041370626",
          "in_reply_to_user_id_str":"253752405","in_reply_to_user_id":"253752405",
          "favorite_count":"1","retweet_count":"0","lang":"qme"})",
       &status_rules::kArchive, post(1, "@Dr___Mario HODL", counted(with(kReply), 1, 0, "qme"))},
      {R"({"id_str":"1","full_text":"Por aquí un buen resumen https://t.co/x",
          "in_reply_to_status_id_str":"17","in_reply_to_screen_name":"alrocar",
          "entities":{"urls":[{"expanded_url":"https://x.com/housecor/status/1757033736355315975?s=20"}]},
          "favorite_count":"12","retweet_count":"3","lang":"es"})",
       &status_rules::kArchive,
       post(1, "Por aquí un buen resumen https://t.co/x",
            counted(with(kReply, "alrocar", {},
                         {"https://x.com/housecor/status/1757033736355315975?s=20"}),
                    12, 3, "es"))},
      {R"({"id_str":"1","full_text":"brewtal https://t.co/x","entities":{"urls":[
          {"expanded_url":"https://blog.example/a"},
          {"expanded_url":"https://twitter.com/drrouman/status/1770814987327451402"}]}})",
       &status_rules::kArchive,
       inferred(post(1, "brewtal https://t.co/x",
                     counted(with(kQuote, "", {},
                                  {"https://blog.example/a",
                                   "https://twitter.com/drrouman/status/1770814987327451402"}),
                             {}, {})))},
      {R"({"id_str":"1","full_text":"21/100","entities":{"urls":[
          {"expanded_url":"https://twitter.com/alrocar/status/1759195435988586645/photo/1"}]}})",
       &status_rules::kArchive,
       inferred(post(1, "21/100",
                     with(kOriginal, "", {},
                          {"https://twitter.com/alrocar/status/1759195435988586645/photo/1"})))},
      {R"({"id_str":"1","full_text":"RT @a: b","in_reply_to_screen_name":"c","entities":{"urls":[
          {"expanded_url":"https://x.com/a/status/1"}]}})",
       &status_rules::kArchive,
       post(1, "RT @a: b",
            counted(with(kRetweet, "c", {}, {"https://x.com/a/status/1"}), {}, {}, "", "a"))},
      {R"({"id_str":"1","full_text":"rt @a: b"})", &status_rules::kArchive,
       inferred(post(1, "rt @a: b", with(kOriginal)))},
      {R"({"id_str":"1","text":"RT @a: b","full_text":"no"})", &status_rules::kArchive,
       inferred(post(1, "no", with(kOriginal)))},
      {R"({"id_str":"1","text":"RT @a: b","full_text":null})", &status_rules::kArchive,
       inferred(post(1, "RT @a: b", counted(with(kRetweet), {}, {}, "", "a")))},
      {R"({"id_str":"1","favorite_count":"0012","retweet_count":"-3"})", &status_rules::kArchive,
       inferred(post(1, "", counted(with(kOriginal), 12, {})))},
      {R"({"id_str":"1","favorite_count":5,"retweet_count":"9223372036854775808"})",
       &status_rules::kArchive, inferred(post(1, "", counted(with(kOriginal), {}, {})))},
  });
}

// retweeted_status and is_quote_status are members of a v1.1 status only:
// an archive's go to the caller with the members it does not read.
TEST(StatusMembersTest, ArchiveLeavesTheV11KindMembers) {
  std::vector<std::string> others;
  std::string_view json =
      R"({"id_str":"1","full_text":"a","retweeted_status":{},"is_quote_status":true,
          "lang":"en","entities":{},"favorite_count":"1","edit_info":{}})";
  EXPECT_EQ(readTweet(json, status_rules::kArchive, &others),
            clientAsRead(inferred(post(1, "a", counted(with(PostKind::kOriginal), 1, {}, "en"))),
                         status_rules::kArchive));
  EXPECT_EQ(others, (std::vector<std::string>{"retweeted_status", "is_quote_status", "edit_info"}));
  others.clear();
  EXPECT_EQ(readTweet(json, status_rules::kSaved, &others).kind, PostKind::kRetweet);
  EXPECT_EQ(others, std::vector<std::string>{"edit_info"});
}

// An archive's post is a quote if one of its links passes this check, so a link that is wrongly
// accepted would turn an original into a quote.
TEST(StatusMembersTest, LinksToPosts) {
  // The digits of the id have to end the path: a query or a fragment may follow, but not a slash,
  // so the page of a photo and even a bare trailing slash are refused. The account's name takes
  // letters, digits and underscores, which rules out a.b and an empty name.
  struct Case {
    // The scheme and the host are matched exactly: http, www and mobile are refused, and so is a
    // longer host that merely begins with x.com.
    std::string_view url;
    bool post;
  } cases[] = {
      {"https://twitter.com/xeni/status/671749140251090944", true},
      {"https://x.com/housecor/status/1757033736355315975?s=20", true},
      {"https://twitter.com/karpathy/status/1756380066580455557?t=7zVRtuoWBXJnlf7ao5SoNg&s=19",
       true},
      {"https://twitter.com/a_b9/status/1#m", true},
      {"https://twitter.com/alrocar/status/1759195435988586645/photo/1", false},
      {"https://twitter.com/a/status/1/", false},
      {"https://twitter.com/a/status/", false},
      {"https://twitter.com//status/1", false},
      {"https://twitter.com/a.b/status/1", false},
      {"https://twitter.com/a/statuses/1", false},
      {"https://twitter.com/a/status/1x", false},
      {"http://twitter.com/a/status/1", false},
      {"https://www.twitter.com/a/status/1", false},
      {"https://mobile.twitter.com/a/status/1", false},
      {"https://x.com.evil/a/status/1", false},
      {"https://twitter.com/a", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPostLink(c.url), c.post) << c.url;
}

// The record of every status of the tests' real v1.1 answers and of every
// post of the fixture archives, against what their JSON says, read here on
// its own.
std::string fileText(const std::filesystem::path& path) {
  // Opened in binary mode, so that no platform changes line ends and both JSON parsers get the
  // bytes as stored.
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The strings under `key` in one array of the entities, in the order of the array. Entries without
// the key or with another type under it are skipped, as the reader does. Both `entities` and the
// array must be there, because operator[] on a const json does not add a missing key.
std::vector<std::string> stringsOf(const nlohmann::json& status, const char* list,
                                   const char* key) {
  std::vector<std::string> strings;
  for (const nlohmann::json& entry : status["entities"][list]) {
    if (entry.contains(key) && entry[key].is_string()) strings.push_back(entry[key]);
  }
  return strings;
}

// Treats a missing member, null and other types alike, as an empty string. That is what lets the
// checks below ask for a reply with empty() alone.
std::string stringOr(const nlohmann::json& status, const char* key) {
  return status.contains(key) && status[key].is_string() ? status[key].get<std::string>() : "";
}

// The kind of a post from what its JSON says.
PostKind kindOf(bool retweet, bool reply, bool quote) {
  return retweet ? PostKind::kRetweet
         : reply ? PostKind::kReply
         : quote ? PostKind::kQuote
                 : PostKind::kOriginal;
}

// The members every source's status gives alike: the time as written and
// read, the client, the reply, the entities and the language.
Tweet commonRecord(const nlohmann::json& status) {
  Tweet expected;
  expected.created_at = status["created_at"];
  expected.time = createdAtTime(expected.created_at);
  expected.source = status["source"];
  expected.reply_to = stringOr(status, "in_reply_to_screen_name");
  expected.mentions = stringsOf(status, "user_mentions", "screen_name");
  expected.links = stringsOf(status, "urls", "expanded_url");
  expected.lang = status["lang"];
  return expected;
}

// Whether `status` answers a post.
bool isReply(const nlohmann::json& status) {
  return !stringOr(status, "in_reply_to_status_id_str").empty() ||
         !stringOr(status, "in_reply_to_screen_name").empty();
}

// The record of a status of a v1.1 answer read with full texts.
Tweet answerRecord(const nlohmann::json& status) {
  Tweet expected = commonRecord(status);
  expected.id = status["id"];
  expected.text = status.contains("full_text") && status["full_text"].is_string()
                      ? status["full_text"]
                      : status["text"];
  bool retweet = status.contains("retweeted_status") && !status["retweeted_status"].is_null();
  expected.kind = kindOf(retweet, isReply(status), status.value("is_quote_status", false));
  expected.likes = status["favorite_count"].get<std::int64_t>();
  expected.reposts = status["retweet_count"].get<std::int64_t>();
  if (retweet) expected.reposted = status["retweeted_status"]["user"]["screen_name"];
  return expected;
}

// The record of a post of an archive.
Tweet archiveRecord(const nlohmann::json& post) {
  static const std::regex post_link(
      R"(https://(twitter|x)\.com/[A-Za-z0-9_]+/status/[0-9]+([?#].*)?)");
  static const std::regex repost(R"(RT @([^:]*):[\s\S]*)");
  Tweet expected = commonRecord(post);
  expected.id = std::stoll(post["id_str"].get<std::string>());
  expected.text = post["full_text"];
  std::smatch rt;
  bool retweet = std::regex_match(expected.text, rt, repost);
  bool quote = std::ranges::any_of(
      expected.links, [&](const std::string& link) { return std::regex_match(link, post_link); });
  expected.kind = kindOf(retweet, isReply(post), quote);
  expected.likes = std::stoll(post["favorite_count"].get<std::string>());
  expected.reposts = std::stoll(post["retweet_count"].get<std::string>());
  if (retweet) expected.reposted = rt[1];
  // Of an archive only a reply is stated; every other kind is told.
  expected.kind_inferred = !isReply(post);
  return expected;
}

TEST(StatusMembersTest, RealAnswers) {
  std::map<PostKind, int> kinds;
  int with_counts = 0;
  for (int page = 1; page <= 13; ++page) {
    char name[16];
    std::snprintf(name, sizeof name, "page_%02d.json", page);
    std::string text = fileText(std::filesystem::path(TEST_DATA_DIR) / name);
    nlohmann::json statuses = nlohmann::json::parse(text);
    simdjson::dom::parser parser;
    simdjson::dom::array elements;
    ASSERT_FALSE(parser.parse(text).get_array().get(elements)) << name;
    ASSERT_EQ(elements.size(), statuses.size()) << name;
    std::size_t i = 0;
    for (simdjson::dom::element element : elements) {
      const nlohmann::json& status = statuses[i++];
      Tweet expected = answerRecord(status);
      EXPECT_EQ(readTweet(element.get_object(), status_rules::answer(true)), expected)
          << name << " status " << status["id_str"];
      ++kinds[expected.kind];
      with_counts += expected.likes > 0;
    }
  }
  // The pages hold every kind of post.
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_GT(with_counts, 0);
}

TEST(StatusMembersTest, RealArchives) {
  std::map<PostKind, int> kinds;
  for (const char* file : {"alrocar/data/tweets.js", "lumeninferius/data/tweet.js"}) {
    std::string text = fileText(std::filesystem::path(FIXTURE_ARCHIVES_DIR) / file);
    text.erase(0, text.find('['));
    nlohmann::json posts = nlohmann::json::parse(text);
    simdjson::dom::parser parser;
    simdjson::dom::array elements;
    ASSERT_FALSE(parser.parse(text).get_array().get(elements)) << file;
    std::size_t i = 0;
    for (simdjson::dom::element element : elements) {
      const nlohmann::json& post = posts[i++]["tweet"];
      Tweet expected = archiveRecord(post);
      EXPECT_EQ(readTweet(element["tweet"].get_object(), status_rules::kArchive), expected)
          << file << " post " << post["id_str"];
      ++kinds[expected.kind];
    }
  }
  // The archives hold every kind of post.
  EXPECT_EQ(kinds.size(), 4u);
}

// A wrong type and the caller's refusal stop the reading at the member in question. A bad or
// missing id can be told only once all members are read, because a later id_str or id may still
// change which one counts.
TEST(StatusMembersTest, ProblemsFoundAfterTheMembers) {
  struct Case {
    Kind kind;
    bool after;
  } cases[] = {{Kind::kWrongType, false},
               {Kind::kRefused, false},
               {Kind::kNotAnId, true},
               {Kind::kNoId, true}};
  for (const Case& c : cases) {
    // Only the kind is set, as the answer is expected to depend on nothing else.
    StatusProblem problem;
    problem.kind = c.kind;
    EXPECT_EQ(problem.afterMembers(), c.after) << static_cast<int>(c.kind);
  }
}

}  // namespace
}  // namespace flockscope
