// One account's report as a line of JSON.
#include "output/reportJson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/activity.h"
#include "base/createdAt.h"

namespace flockscope {
namespace {

// Compares the output of reportJson with literal text, so member order, spacing and escapes are
// all under test. Each test makes posts, lets analyzeTweets count them and passes the result on
// with a name and an optional failure. zeros writes runs of empty hours with commas between them
// but none at the ends, so that the pieces join into a list of 24.
std::string zeros(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
  return text;
}

TEST(ReportJsonTest, MembersInOrderWithSortedLists) {
  // Newest first: one Wednesday status, then twelve of a Tuesday.
  std::vector<Tweet> tweets = {{"Wed Jul 27 23:00:00 +0000 2016", 13, "<a x>app</a>", "b c"}};
  for (int i = 0; i < 12; ++i) {
    tweets.push_back({"Tue Jul 26 03:46:40 +0000 2016", 12 - i, "<a href=\"u\">web</a>",
                      "#go #go x\x1b\"\xc3\xa9"});
  }
  // 3 + 1 + 19 + 1 = 24 entries: twelve posts at hour 3 and one at hour 23.
  std::string hours = zeros(3) + ",12," + zeros(19) + ",1";
  // Four distinct words are counted but two are listed: b and c, used once each, stay out. #go
  // stands twice in each of twelve posts, hence 24.
  EXPECT_EQ(reportJson("jack", analyzeTweets(tweets), std::nullopt),
            R"({"screen_name":"jack","tweets":13,)"
            R"("first_created_at":"Tue Jul 26 03:46:40 +0000 2016",)"
            R"("last_created_at":"Wed Jul 27 23:00:00 +0000 2016","distinct_words":4,)"
            R"("words":[{"word":"#go","count":24},{"word":"x\u001b\"é","count":12}],)"
            R"("hashtags":[{"hashtag":"#go","count":24}],)"
            R"("weekdays":{"Mon":0,"Tue":12,"Wed":1,"Thu":0,"Fri":0,"Sat":0,"Sun":0},)"
            R"("hours":[)" +
                hours +
                R"(],"sources":[{"source":"web","count":12},{"source":"app","count":1}],)"
                R"("error":null})");
}

TEST(ReportJsonTest, NoTweetsAndAFailure) {
  // Without posts the dates are null and the lists empty, but weekdays and hours keep all their
  // entries as zeros.
  EXPECT_EQ(reportJson("nobody", analyzeTweets({}),
                       Failure{Failure::Kind::kService, "twitter: 34 Sorry\x01"}),
            R"({"screen_name":"nobody","tweets":0,"first_created_at":null,)"
            R"("last_created_at":null,"distinct_words":0,"words":[],"hashtags":[],)"
            R"("weekdays":{"Mon":0,"Tue":0,"Wed":0,"Thu":0,"Fri":0,"Sat":0,"Sun":0},)"
            R"("hours":[)" +
                zeros(24) + R"(],"sources":[],"error":"twitter: 34 Sorry\u0001"})");
}

// Equal counts are listed by the key's bytes.
TEST(ReportJsonTest, TiesByKeyBytes) {
  std::vector<Tweet> tweets;
  for (int i = 0; i < 3; ++i) {
    // As bytes B is 0x42, a 0x61 and b 0x62, so #B leads and case is kept apart. The input names b
    // before a, so the order cannot come from first sight.
    tweets.push_back({"", 0, "<a>b</a>", "#b #a #B"});
    tweets.push_back({"", 0, "<a>a</a>", ""});
  }
  std::string line = reportJson("x", analyzeTweets(tweets), std::nullopt);
  EXPECT_NE(line.find(R"("hashtags":[{"hashtag":"#B","count":3},{"hashtag":"#a","count":3},)"
                      R"({"hashtag":"#b","count":3}])"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("sources":[{"source":"a","count":3},{"source":"b","count":3}])"),
            std::string::npos)
      << line;
}

// The C1 controls (U+0080-U+009F) are escaped wherever text goes, as C0
// ones are: the line stays the same JSON value and is inert on a terminal.
// Characters beside them (U+00A0, "\xc2" in other characters) stay as they are.
TEST(ReportJsonTest, C1ControlsEscapedInEveryString) {
  // U+009B starts a control sequence, and with [2J it clears a terminal's screen. The last pair is
  // U+00C2: its second byte, 0x82, lies in the C1 range but follows another lead byte, so it must
  // stay.
  const std::string c1 = "\xc2\x80\xc2\x9b[2J\xc2\x9f\xc2\xa0\xc3\x82";
  const std::string shown = R"(\u0080\u009b[2J\u009f)"
                            "\xc2\xa0\xc3\x82";
  std::vector<Tweet> tweets;
  // Eleven uses get the word listed; a single use would not.
  for (int i = 0; i < 11; ++i) {
    tweets.push_back({"Tue Jul 26 03:46:40 +0000 2016" + c1, 11 - i, "<a x>app" + c1 + "</a>",
                      "w" + c1 + " #h" + c1});
  }
  std::string line = reportJson("n" + c1, analyzeTweets(tweets),
                                Failure{Failure::Kind::kDecode, "f: line 1: " + c1});
  for (std::string expected :
       {R"("screen_name":"n)" + shown + "\"", R"("word":"w)" + shown + "\"",
        R"("hashtag":"#h)" + shown + "\"", R"("source":"app)" + shown + "\"",
        R"("first_created_at":"Tue Jul 26 03:46:40 +0000 2016)" + shown + "\"",
        R"("error":"f: line 1: )" + shown + "\""}) {
    EXPECT_NE(line.find(expected), std::string::npos) << expected << "\n" << line;
  }
  for (unsigned char c = 0x80; c <= 0x9f; ++c) {
    EXPECT_EQ(line.find(std::string{'\xc2', static_cast<char>(c)}), std::string::npos) << line;
  }
  // Parsing gives the original bytes back: the escapes change how the line looks, not its value.
  nlohmann::json value = nlohmann::json::parse(line);
  EXPECT_EQ(value["screen_name"], "n" + c1);
  EXPECT_EQ(value["error"], "f: line 1: " + c1);
}

// The whole analysis' line: the activity's members after the report's, then
// the summary's, each null when there is nothing to sum up, then the
// account's network.
TEST(ReportJsonTest, TheSummaryAndTheNetworkEndTheLine) {
  auto madrid = TimeZone::byName("Europe/Madrid");
  ASSERT_TRUE(madrid);
  // Newest first; in Madrid the newest is on Thursday 1 a.m., the others on
  // Tuesday at 5 a.m.
  std::vector<Tweet> tweets = {
      {.created_at = "Wed Jul 27 23:00:00 +0000 2016", .id = 3, .source = "<a x>app</a>"},
      {.created_at = "Tue Jul 26 03:46:40 +0000 2016", .id = 2, .source = "<a x>web</a>"},
      {.created_at = "Tue Jul 26 03:00:00 +0000 2016", .id = 1, .source = "<a x>web</a>"}};
  for (Tweet& tweet : tweets) tweet.time = createdAtTime(tweet.created_at);
  struct Case {
    std::vector<Tweet> tweets;
    std::string summary;
  } cases[] = {
      {tweets, R"("busiest_weekday":"Tue","busiest_hour":"05","main_client":"web",)"
               R"("first_date":"2016-07-26","last_date":"2016-07-28")"},
      {{},
       R"("busiest_weekday":null,"busiest_hour":null,"main_client":null,)"
       R"("first_date":null,"last_date":null)"},
  };
  const Account account{Service::kX, {}, "jack"};
  for (const Case& c : cases) {
    AccountAnalysis analysis =
        analyzePosts(c.tweets, "jack", AnalysisSettings{*madrid, true, {}}, true);
    const std::string line = reportJson(account, analysis, std::nullopt);
    const std::string report = reportJson("jack", analysis.report, std::nullopt);
    // The report's members first, as reportJson of the report alone writes them.
    EXPECT_TRUE(line.starts_with(report.substr(0, report.size() - 1) + R"(,"time_zone":)")) << line;
    EXPECT_NE(line.find(R"("content_words":[],)" + c.summary), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(c.summary + R"(,"network":"x"})")) << line;
  }
  for (Service service : {Service::kX, Service::kBluesky, Service::kMastodon}) {
    const std::string line =
        reportJson(Account{service, {}, "a"}, analyzePosts(tweets, "a", AnalysisSettings{}, true),
                   std::nullopt);
    EXPECT_TRUE(line.ends_with(R"(,"network":")" + std::string(serviceName(service)) + R"("})"))
        << line;
  }
}

}  // namespace
}  // namespace flockscope
