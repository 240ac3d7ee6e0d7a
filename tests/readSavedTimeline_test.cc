// Reading of saved statuses, one JSON object a line, grouped by account.
#include "sources/readSavedTimeline.h"

#include <gtest/gtest.h>

#include <sstream>

namespace flockscope {
namespace {

std::string status(const std::string& name, const std::string& id, const std::string& extra = "") {
  return R"({"id":)" + id + R"(,"id_str":")" + id + R"(","user":{"screen_name":")" + name +
         R"("},"created_at":"Thu Dec 10 20:53:00 +0000 2015","source":"<a href=\"u\">web</a>")" +
         extra + "}";
}

std::vector<std::int64_t> idsOf(const AccountPosts& account) {
  std::vector<std::int64_t> ids;
  for (const Tweet& tweet : account.tweets) ids.push_back(tweet.id);
  return ids;
}

TEST(ReadSavedTimelineTest, GroupsByAccountNewestFirst) {
  std::string long_text(200000, 'w');
  std::istringstream in(
      status("Alice", "5", R"(,"full_text":"five","text":"cut")") + "\n" +
      status("bob", "7", R"(,"text":"only text")") + "\n" +
      "   \r\n" +  // blank: skipped, but counted
      status("ALICE", "9", R"(,"full_text":")" + long_text + "\"") + "\r\n" +
      status("alice", "5", R"(,"full_text":"again")") + "\n" +
      R"({"id_str":"12","id":12,"user":{"screen_name":"bob"},"full_text":null,"text":"t"})");
  SavedTimelines saved = readSavedTimeline(in, "saved.jsonl");
  EXPECT_TRUE(saved.failures.empty());
  ASSERT_EQ(saved.accounts.size(), 2u);
  EXPECT_EQ(saved.accounts[0].screen_name, "Alice");
  EXPECT_EQ(idsOf(saved.accounts[0]), (std::vector<std::int64_t>{9, 5}));
  EXPECT_EQ(saved.accounts[0].tweets[0].text, long_text);
  EXPECT_EQ(saved.accounts[0].tweets[1].text, "five");
  EXPECT_EQ(saved.accounts[0].tweets[1].created_at, "Thu Dec 10 20:53:00 +0000 2015");
  EXPECT_EQ(saved.accounts[0].tweets[1].source, "<a href=\"u\">web</a>");
  EXPECT_EQ(saved.accounts[1].screen_name, "bob");
  EXPECT_EQ(idsOf(saved.accounts[1]), (std::vector<std::int64_t>{12, 7}));
  EXPECT_EQ(saved.accounts[1].tweets[0].text, "t");
  EXPECT_EQ(saved.accounts[1].tweets[1].text, "only text");

  EXPECT_EQ(saved.find("aLiCe"), &saved.accounts[0]);
  EXPECT_EQ(saved.find("BOB"), &saved.accounts[1]);
  EXPECT_EQ(saved.find("carol"), nullptr);
}

TEST(ReadSavedTimelineTest, IdsExactlyFromIdStrOrId) {
  std::istringstream in(R"({"id":1.5,"id_str":"9223372036854775807","user":{"screen_name":"a"}})"
                        "\n"
                        R"({"id":9223372036854775806,"user":{"screen_name":"a"}})");
  SavedTimelines saved = readSavedTimeline(in, "f");
  // An id that is not an integer refuses the line even beside an id_str;
  // without an id_str, id is read exactly up to the int64 maximum.
  ASSERT_EQ(saved.accounts.size(), 1u);
  EXPECT_EQ(idsOf(saved.accounts[0]), (std::vector<std::int64_t>{9223372036854775806}));
  ASSERT_EQ(saved.failures.size(), 1u);
  EXPECT_EQ(saved.failures[0].message, "f: line 1: id is not an integer in int64 range");
}

TEST(ReadSavedTimelineTest, LinesThatCannotBeReadAreReportedAndSkipped) {
  struct Case {
    std::string line;
    std::string reason;
  };
  const Case cases[] = {
      {"[1,2]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {"{\"id\":1,",
       "not valid JSON (The JSON document has an improper structure: missing or "
       "superfluous commas, braces, missing keys, etc.)"},
      {R"({"id":1,"user":{}})", "no user.screen_name"},
      {R"({"id":1})", "no user.screen_name"},
      {R"({"user":{"screen_name":"a"}})", "no id"},
      {R"({"id_str":"x1","user":{"screen_name":"a"}})", "id_str is not an integer in int64 range"},
      {R"({"id":18446744073709551615,"user":{"screen_name":"a"}})",
       "id is not an integer in int64 range"},
      {R"({"id":1,"user":{"screen_name":"a"},"source":[]})", "member \"source\" is not a string"},
      {R"({"id":1,"user":{"screen_name":"a"},"text":3})", "member \"text\" is not a string"},
  };
  std::string text = status("good", "1") + "\n";
  for (const Case& c : cases) text += c.line + "\n\n";
  text += status("good", "2");
  std::istringstream in(text);
  SavedTimelines saved = readSavedTimeline(in, "in.jsonl");
  ASSERT_EQ(saved.accounts.size(), 1u);
  EXPECT_EQ(idsOf(saved.accounts[0]), (std::vector<std::int64_t>{2, 1}));
  ASSERT_EQ(saved.failures.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Line 1 is the good status; each case is followed by a blank line.
    EXPECT_EQ(saved.failures[i].message,
              "in.jsonl: line " + std::to_string(2 + 2 * i) + ": " + cases[i].reason);
    EXPECT_EQ(saved.failures[i].kind, Failure::Kind::kDecode);
  }
}

TEST(ReadSavedTimelineTest, EmptyInput) {
  std::istringstream in("");
  SavedTimelines saved = readSavedTimeline(in, "f");
  EXPECT_TRUE(saved.accounts.empty());
  EXPECT_TRUE(saved.failures.empty());
}

}  // namespace
}  // namespace flockscope
