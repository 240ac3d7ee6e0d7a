// The members every record shape reads alike: lists of names, counts in
// either form, the kind a post's facts give, entities under the names of
// each shape, and the text and integer members of JSON records.
#include "records/recordMembers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/jsonReading.h"
#include "tweetPrint.h"

namespace flockscope {
namespace {

// Parses `json`, which must be valid, with `parser`.
simdjson::dom::element parsed(simdjson::dom::parser& parser, std::string_view json) {
  // A DOM element points into the parser's own document, so it is good only while that parser
  // lives and parses nothing else. This is why the tests make a new parser for each case.
  simdjson::dom::element value;
  // The error code converts to true on failure. EXPECT is needed here because the ASSERT macros
  // return without a value, which a function returning an element cannot do.
  EXPECT_FALSE(parser.parse(json).get(value)) << json;
  return value;
}

TEST(RecordMembersTest, NamesOfEachObjectOfAnArray) {
  struct Case {
    std::string_view json;
    std::vector<std::string> names;
  };
  // In the second case only the first and the last entry count: an object without "n", one whose
  // "n" is a number or null, a bare string, a null and a nested array add nothing, while the empty
  // string is kept as a name. Anything but an array gives no names.
  const Case cases[] = {
      {R"([{"n":"a"},{"n":"b"},{"n":"a"}])", {"a", "b", "a"}},  // in order, repeats kept
      {R"([{"n":"a"},{"m":"b"},{"n":5},{"n":null},"n",null,[{"n":"c"}],{"n":""}])", {"a", ""}},
      {R"([{"n":"a","n":"b"}])", {"a"}},  // of an object's members of one name, the first
      {R"({"n":"a"})", {}},
      {R"("a")", {}},
      {R"(null)", {}},
      {R"([])", {}},
  };
  for (const Case& c : cases) {
    simdjson::dom::parser parser;
    // The list starts filled so that the cases with no names prove it is emptied: even for an
    // object or null, "left" and "before" must be gone afterwards.
    std::vector<std::string> names = {"left", "before"};
    readNames(parsed(parser, c.json), "n", names);
    EXPECT_EQ(names, c.names) << c.json;
  }
}

TEST(RecordMembersTest, CountsInEitherForm) {
  constexpr std::int64_t kMost = INT64_MAX;
  struct Case {
    std::string_view json;
    // An empty optional means the value is refused in that form. No case fills both, since a JSON
    // number and a string of digits are never read for each other.
    std::optional<std::int64_t> integer;  // read as CountForm::kInteger
    std::optional<std::int64_t> text;     // read as CountForm::kDecimalText
  };
  // Both forms stop at the int64 maximum: one more, 9223372036854775808, is refused instead of
  // wrapping or being cut. Negative counts, fractions, exponents (1e2 too, though it is a whole
  // number) and a leading space are refused as well.
  const Case cases[] = {
      {"0", 0, std::nullopt},
      {"39", 39, std::nullopt},
      {"9223372036854775807", kMost, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"1e2", std::nullopt, std::nullopt},
      {R"("39")", std::nullopt, 39},
      {R"("0")", std::nullopt, 0},
      {R"("9223372036854775807")", std::nullopt, kMost},
      {R"("9223372036854775808")", std::nullopt, std::nullopt},
      {R"("-1")", std::nullopt, std::nullopt},
      {R"(" 1")", std::nullopt, std::nullopt},
      {R"("")", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    simdjson::dom::parser parser;
    simdjson::dom::element value = parsed(parser, c.json);
    EXPECT_EQ(readCount(value, CountForm::kInteger), c.integer) << c.json;
    EXPECT_EQ(readCount(value, CountForm::kDecimalText), c.text) << c.json;
  }
}

TEST(RecordMembersTest, KindFromTheFacts) {
  using enum PostKind;
  struct Case {
    KindFacts facts;
    std::string_view text;
    PostKind kind;
    std::string reposted;
  };
  // A retweet wins over a reply, and a reply over a quote. The reposted name is taken only for a
  // retweet: the second case names "a" but stays without one. A name among the facts ("named")
  // goes before the one in the text, which is found only after an exact "RT @" and before a colon.
  const Case cases[] = {
      {{}, "RT @a: b", kOriginal, ""},  // the text alone says nothing here
      {{.retweet = false, .reply = true, .quote = true, .reposted = "a"}, "RT @a: b", kReply, ""},
      {{.retweet = false, .reply = false, .quote = true, .reposted = {}}, "", kQuote, ""},
      {{.retweet = true, .reply = true, .quote = true, .reposted = {}}, "RT @a: b", kRetweet, "a"},
      {{.retweet = true, .reply = false, .quote = false, .reposted = "named"},
       "RT @a: b",
       kRetweet,
       "named"},
      {{.retweet = true, .reply = false, .quote = false, .reposted = {}}, "RT @a b", kRetweet, ""},
      {{.retweet = true, .reply = false, .quote = false, .reposted = {}}, "rt @a: b", kRetweet, ""},
  };
  for (const Case& c : cases) {
    Tweet tweet;
    tweet.text = c.text;
    // Copied before setKind runs, so comparing the whole records also proves that no member but
    // the kind and the reposted name was touched.
    Tweet expected = tweet;
    expected.kind = c.kind;
    expected.reposted = c.reposted;
    setKind(c.facts, tweet);
    EXPECT_EQ(tweet, expected) << c.text << " " << static_cast<int>(c.kind);
  }
}

TEST(RecordMembersTest, EntitiesUnderTheNamesOfEachShape) {
  struct Case {
    std::string_view json;
    const EntityNames* names;
    std::vector<std::string> mentions;
    std::vector<std::string> links;
  };
  // Both lists are filled beforehand to tell two outcomes apart: an object without the members
  // leaves them empty, a value that is no object leaves them as they were.
  const std::vector<std::string> kept_mentions = {"kept"}, kept_links = {"https://kept/"};
  // With two "urls" members the last one is used, and as it is a string the links end up empty.
  // This is the opposite of a name within one object of a list, where readNames takes the first.
  const Case cases[] = {
      {R"({"user_mentions":[{"screen_name":"a","id_str":"1"},{"name":"b"}],
           "urls":[{"url":"https://t.co/x","expanded_url":"https://e.org/"}],"hashtags":[]})",
       &kStatusEntities,
       {"a"},
       {"https://e.org/"}},
      {R"({"mentions":[{"username":"a"},{"screen_name":"b"}],"urls":[{"expanded_url":"u"}]})",
       &kPostEntitiesV2,
       {"a"},
       {"u"}},
      // The names of the other shape are not this one's.
      {R"({"mentions":[{"username":"a"}],"user_mentions":[{"screen_name":"b"}]})",
       &kStatusEntities,
       {"b"},
       {}},
      {R"({"mentions":[{"username":"a"}],"user_mentions":[{"screen_name":"b"}]})",
       &kPostEntitiesV2,
       {"a"},
       {}},
      // An object replaces both lists, the last of a name counting.
      {R"({})", &kStatusEntities, {}, {}},
      {R"({"urls":[{"expanded_url":"a"}],"urls":"b"})", &kPostEntitiesV2, {}, {}},
      // Anything but an object is passed over.
      {R"([{"mentions":[{"username":"a"}]}])", &kPostEntitiesV2, kept_mentions, kept_links},
      {R"(null)", &kStatusEntities, kept_mentions, kept_links},
      {R"("a")", &kStatusEntities, kept_mentions, kept_links},
  };
  for (const Case& c : cases) {
    simdjson::dom::parser parser;
    Tweet tweet;
    tweet.mentions = kept_mentions;
    tweet.links = kept_links;
    Tweet expected = tweet;
    expected.mentions = c.mentions;
    expected.links = c.links;
    // The names of the shape are passed in, so one function serves both; only the table given
    // decides whether "user_mentions" or "mentions" is looked at.
    readEntities(parsed(parser, c.json), *c.names, tweet);
    EXPECT_EQ(tweet, expected) << c.json;
  }
}

TEST(JsonReadingTest, TextAndIntegerMembers) {
  struct Case {
    std::string_view json;
    // Empty where the read must fail. Null is no failure: it reads as "" and as 0, so a caller
    // cannot tell a null member from an empty one by these results.
    std::optional<std::string_view> text;
    std::optional<std::int64_t> integer;
  };
  // The integers reach down to INT64_MIN, unlike counts, and 1.0 is refused because its written
  // form is that of a fraction.
  const Case cases[] = {
      {R"("a\"b")", "a\"b", std::nullopt},
      {R"("")", "", std::nullopt},
      {"null", "", 0},
      {"12", std::nullopt, 12},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"false", std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    simdjson::dom::parser parser;
    simdjson::dom::element value = parsed(parser, c.json);
    // The text is a view, compared while the parser of this round is still alive.
    Result<std::string_view> text = readText(value);
    Result<std::int64_t> integer = readInt(value);
    EXPECT_EQ(text ? std::optional(*text) : std::nullopt, c.text) << c.json;
    EXPECT_EQ(integer ? std::optional(*integer) : std::nullopt, c.integer) << c.json;
    // The error may be asked for only when there is no value, hence the check first.
    if (!text) {
      EXPECT_EQ(text.error().kind, Failure::Kind::kDecode) << c.json;
    }
    if (!integer) {
      EXPECT_EQ(integer.error().kind, Failure::Kind::kDecode) << c.json;
    }
  }
}

}  // namespace
}  // namespace flockscope
