// The one analysis gives the same result whatever order the posts are added
// in: the result of adding them newest first by id.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/activity.h"
#include "analysis/postAnalysis.h"
#include "api/decode.h"
#include "base/ascii.h"

namespace flockscope {
namespace {

std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The posts of the recorded timeline pages of tests/data, each id once,
// newest first, made to hold what the order of posts could change: names
// written in other letter cases by some posts, clients of ties, equal like
// and repost counts.
std::vector<Tweet> recordedPosts() {
  std::vector<Tweet> posts;
  std::unordered_set<std::int64_t> ids;
  for (int page = 1; page <= 13; ++page) {
    std::string name = std::string(TEST_DATA_DIR) + (page < 10 ? "/page_0" : "/page_") +
                       std::to_string(page) + ".json";
    std::ifstream file(name, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Result<std::vector<Tweet>> tweets = decodeTimeline(body);
    EXPECT_TRUE(tweets) << name;
    if (!tweets) continue;
    for (Tweet& tweet : *tweets) {
      if (ids.insert(tweet.id).second) posts.push_back(std::move(tweet));
    }
  }
  std::sort(posts.begin(), posts.end(), [](const Tweet& a, const Tweet& b) { return a.id > b.id; });
  for (std::size_t i = 0; i < posts.size(); ++i) {
    Tweet& post = posts[i];
    if (i % 3 == 1) {
      for (std::string& name : post.mentions) name = upperAscii(name);
      post.reply_to = upperAscii(post.reply_to);
      post.reposted = upperAscii(post.reposted);
      if (!post.mentions.empty()) post.mentions.push_back(lowerAscii(post.mentions.front()));
    }
    if (i % 5 == 2)
      post.source = "<a href=\"https://c.example\">client " + std::to_string(i % 4) + "</a>";
    if (i % 7 == 3) {
      post.likes = 1000;
      post.reposts = 10;
    }
  }
  return posts;
}

// The clients of `report` in the order its table lists them.
std::vector<std::pair<std::string, std::int64_t>> clientsAsListed(const Report& report) {
  return {report.sources.begin(), report.sources.end()};
}

AccountAnalysis analysisOf(const std::vector<Tweet>& posts, const AnalysisSettings& settings,
                           bool with_activity) {
  PostAnalysis analysis("DeWitt", settings, with_activity, {});
  for (const Tweet& post : posts) analysis.add(post);
  return std::move(analysis).finish();
}

TEST(PostAnalysisOrderTest, AnyOrderGivesTheNewestFirstAnalysis) {
  const std::vector<Tweet> newest_first = recordedPosts();
  ASSERT_GT(newest_first.size(), 200u);
  Result<TimeZone> madrid = TimeZone::byName("Europe/Madrid");
  ASSERT_TRUE(madrid);
  AnalysisSettings zoned;
  zoned.zone = *madrid;
  zoned.zone_given = true;
  const struct Case {
    const char* what;
    AnalysisSettings settings;
    bool with_activity;
  } cases[] = {
      {"text report", AnalysisSettings{}, false},
      {"activity in UTC", AnalysisSettings{}, true},
      {"activity in Madrid", zoned, true},
  };
  for (const Case& c : cases) {
    const AccountAnalysis expected = analysisOf(newest_first, c.settings, c.with_activity);
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
      std::vector<Tweet> shuffled = newest_first;
      std::mt19937 random(seed);
      std::shuffle(shuffled.begin(), shuffled.end(), random);
      if (seed == 6) std::reverse(shuffled.begin(), shuffled.end());
      const AccountAnalysis got = analysisOf(shuffled, c.settings, c.with_activity);
      SCOPED_TRACE(std::string(c.what) + ", order " + std::to_string(seed));
      EXPECT_EQ(got.report, expected.report);
      EXPECT_EQ(clientsAsListed(got.report), clientsAsListed(expected.report));
      EXPECT_EQ(got.activity, expected.activity);
      EXPECT_EQ(got.summary, expected.summary);
    }
  }
}

// Analyses that share one dictionary of pieces and words, their posts added
// by turns, each give what an analysis of its own posts alone gives.
TEST(PostAnalysisOrderTest, AnalysesSharingADictionaryAreTheirOwn) {
  const std::vector<Tweet> posts = recordedPosts();
  constexpr std::size_t kAccounts = 3;
  auto shared = std::make_shared<TextDictionary>();
  std::vector<PostAnalysis> together, alone;
  std::vector<std::vector<Tweet>> own(kAccounts);
  for (std::size_t a = 0; a < kAccounts; ++a) {
    together.emplace_back("DeWitt", AnalysisSettings{}, true, PostLinks{}, shared);
  }
  for (std::size_t i = 0; i < posts.size(); ++i) {
    together[i % kAccounts].add(posts[i]);
    own[i % kAccounts].push_back(posts[i]);
  }
  for (std::size_t a = 0; a < kAccounts; ++a) {
    const AccountAnalysis expected = analysisOf(own[a], AnalysisSettings{}, true);
    const AccountAnalysis got = std::move(together[a]).finish();
    SCOPED_TRACE("account " + std::to_string(a));
    EXPECT_FALSE(got.activity.content_words.empty());
    EXPECT_EQ(got.report, expected.report);
    EXPECT_EQ(got.activity, expected.activity);
    EXPECT_EQ(got.summary, expected.summary);
  }
}

// The spelling a name is shown in is that of the newest post naming it, and
// within one post the first written, whichever post is added first.
TEST(PostAnalysisOrderTest, NamesAsTheNewestPostWritesThem) {
  Tweet older;
  older.id = 5;
  older.mentions = {"ANA", "Bob"};
  Tweet newer;
  newer.id = 9;
  newer.mentions = {"Ana", "ana", "BOB"};
  for (bool newest_first : {true, false}) {
    std::vector<Tweet> posts = newest_first ? std::vector{newer, older} : std::vector{older, newer};
    AccountCounts counts = analysisOf(posts, AnalysisSettings{}, true).activity.accounts;
    EXPECT_EQ(counts.mentioned, (std::vector<NameCount>{{"Ana", 2}, {"BOB", 2}})) << newest_first;
  }
}

}  // namespace
}  // namespace flockscope
