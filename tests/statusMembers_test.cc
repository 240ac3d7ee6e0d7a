// The one reader of a v1.1-shaped status's members, by the rules of each
// source: where the id and the text come from, and what null and other
// types do.
#include "api/statusMembers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flockscope {
namespace {

using Kind = StatusProblem::Kind;

struct Outcome {
  std::int64_t id = 0;
  std::string text;
  std::string created_at;
  std::string source;
  std::optional<Kind> problem;
  std::string key;                     // of the problem
  std::string bad_text;                // of a kNotAnId problem
  std::optional<std::int64_t> bad_id;  // of a kNotAnId problem: an id not above 0
  std::vector<std::string> others;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.id == b.id && a.text == b.text && a.created_at == b.created_at && a.source == b.source &&
         a.problem == b.problem && a.key == b.key && a.bad_text == b.bad_text &&
         a.bad_id == b.bad_id && a.others == b.others;
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "id " << o.id << " text \"" << o.text << "\" created_at \"" << o.created_at
      << "\" source \"" << o.source << "\"";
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
  outcome.id = tweet.id;
  outcome.text = tweet.text;
  outcome.created_at = tweet.created_at;
  outcome.source = tweet.source;
  return outcome;
}

Outcome record(std::int64_t id, std::string text, std::vector<std::string> others = {}) {
  Outcome outcome;
  outcome.id = id;
  outcome.text = std::move(text);
  outcome.others = std::move(others);
  return outcome;
}

Outcome refused(Kind kind, std::string key, std::string bad_text = {},
                std::vector<std::string> others = {}) {
  Outcome outcome;
  outcome.problem = kind;
  outcome.key = std::move(key);
  outcome.bad_text = std::move(bad_text);
  outcome.others = std::move(others);
  return outcome;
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
      {R"({"id_str":"12","id":"11","full_text":"a"})", &archive, record(12, "a")},
      {R"({"id":"11"})", &archive, record(11, "")},
      {R"({"id":"11","id":11})", &archive, refused(Kind::kNoId, "")},  // a number is not its id
      {R"({"id":11})", &archive, refused(Kind::kNoId, "")},
      {R"({"id_str":null,"id":"11"})", &archive, refused(Kind::kWrongType, "id_str")},
      {R"({"id":"1x"})", &archive, refused(Kind::kNotAnId, "id", "1x")},
      {R"({"id_str":"00042"})", &archive, record(42, "")},
      {R"({"id":"1","text":5})", &archive, record(1, "")},
      {R"({"id":"1","text":"cut","text":null})", &archive, record(1, "")},
      {R"({"id":"1","full_text":5,"text":"cut"})", &archive, record(1, "cut")},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.json, *c.rules), c.expected) << c.json;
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
      {R"({"id_str":"1"})", &archive, record(1, "")},
      {R"({"id":0})", &answer, record(0, "")},
      {R"({"id":-5})", &answer, record(-5, "")},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.json, *c.rules), c.expected) << c.json;
}

TEST(StatusMembersTest, TimeAndClientAndOtherMembersAlike) {
  struct Source {
    StatusRules rules;
    std::string id;  // the member that gives id 3
  } sources[] = {{status_rules::answer(true), R"("id":3)"},
                 {status_rules::kSaved, R"("id_str":"3")"},
                 {status_rules::kArchive, R"("id_str":"3")"}};
  for (const Source& s : sources) {
    auto status = [&](std::string members) { return "{" + s.id + "," + members + "}"; };
    Outcome whole = read(
        status(R"("created_at":"Sat Nov 09 12:14:18 +0000 2024","source":"<a>x</a>","lang":"en")"),
        s.rules);
    EXPECT_EQ(whole.id, 3) << s.id;
    EXPECT_EQ(whole.created_at, "Sat Nov 09 12:14:18 +0000 2024") << s.id;
    EXPECT_EQ(whole.source, "<a>x</a>") << s.id;
    EXPECT_EQ(whole.others, std::vector<std::string>{"lang"}) << s.id;
    EXPECT_EQ(whole.problem, std::nullopt) << s.id;
    EXPECT_EQ(read(status(R"("created_at":"x","created_at":null,"source":null)"), s.rules),
              record(3, ""))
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

TEST(StatusMembersTest, ProblemsFoundAfterTheMembers) {
  struct Case {
    Kind kind;
    bool after;
  } cases[] = {{Kind::kWrongType, false},
               {Kind::kRefused, false},
               {Kind::kNotAnId, true},
               {Kind::kNoId, true}};
  for (const Case& c : cases) {
    StatusProblem problem;
    problem.kind = c.kind;
    EXPECT_EQ(problem.afterMembers(), c.after) << static_cast<int>(c.kind);
  }
}

}  // namespace
}  // namespace flockscope
