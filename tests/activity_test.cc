#include "analysis/activity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/postAnalysis.h"
#include "analysis/stopWords.h"
#include "analyzeHashtags.h"
#include "analyzeSource.h"
#include "analyzeWords.h"
#include "base/createdAt.h"

namespace flockscope {

void PrintTo(const WordCount& row, std::ostream* out) { *out << row.word << "=" << row.count; }
void PrintTo(const NameCount& row, std::ostream* out) {
  *out << row.screen_name << "=" << row.count;
}
void PrintTo(const DomainCount& row, std::ostream* out) { *out << row.domain << "=" << row.count; }
void PrintTo(const LanguageCount& row, std::ostream* out) { *out << row.lang << "=" << row.count; }
void PrintTo(const MonthCounts& row, std::ostream* out) {
  *out << row.month << "=" << row.kinds.original << "/" << row.kinds.reply << "/"
       << row.kinds.retweet << "/" << row.kinds.quote;
}

namespace {

// The activity of `tweets` (newest first) of the account `self` in `zone`,
// as the one analysis makes it.
Activity activityOf(const std::vector<Tweet>& tweets, std::string_view self = "me",
                    const TimeZone& zone = {}) {
  AnalysisSettings settings;
  settings.zone = zone;
  return analyzePosts(tweets, self, settings, true).activity;
}

Tweet post(PostKind kind, const char* created_at = "Sun Mar 31 12:00:00 +0000 2024") {
  Tweet tweet;
  tweet.kind = kind;
  tweet.created_at = created_at;
  tweet.time = createdAtTime(created_at);
  return tweet;
}

TEST(PostKindTest, RepostBeforeReplyBeforeQuote) {
  struct Case {
    bool retweet;
    const char* reply_to;
    bool quote;
    PostKind expected;
  };
  const Case cases[] = {
      {false, "", false, PostKind::kOriginal},  {false, "", true, PostKind::kQuote},
      {false, "ana", false, PostKind::kReply},  {false, "ana", true, PostKind::kReply},
      {true, "", false, PostKind::kRetweet},    {true, "", true, PostKind::kRetweet},
      {true, "ana", false, PostKind::kRetweet}, {true, "ana", true, PostKind::kRetweet},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(postKind(c.retweet, c.reply_to, c.quote), c.expected)
        << c.retweet << " '" << c.reply_to << "' " << c.quote;
  }
}

TEST(PostKindTest, ReadsTheRepostedName) {
  EXPECT_EQ(repostedName("RT @notasintel: #DANA un amigo"), "notasintel");
  EXPECT_EQ(repostedName("RT @a_b:"), "a_b");
  EXPECT_EQ(repostedName("RT @nocolon"), "");
  EXPECT_EQ(repostedName("rt @ana: lower case"), "");
  EXPECT_EQ(repostedName("Hi RT @ana: inside"), "");
}

// Posts newest first over December 2023 to March 2024, none in February.
TEST(ActivityCalendarTest, CountsKindsByMonthWithGapsAndWeekHours) {
  std::vector<Tweet> tweets = {
      post(PostKind::kReply, "Sun Mar 31 23:30:00 +0000 2024"),
      post(PostKind::kOriginal, "Fri Mar 01 08:00:00 +0000 2024"),
      post(PostKind::kRetweet, "Wed Jan 31 08:15:00 +0000 2024"),
      post(PostKind::kQuote, "not a time"),
      post(PostKind::kOriginal, "Sun Dec 31 23:30:00 +0000 2023"),
  };
  ActivityCalendar utc = activityOf(tweets).calendar;
  EXPECT_EQ(utc.kinds, (KindCounts{2, 1, 1, 1}));
  EXPECT_EQ(utc.months, (std::vector<MonthCounts>{{"2023-12", {1, 0, 0, 0}},
                                                  {"2024-01", {0, 0, 1, 0}},
                                                  {"2024-02", {0, 0, 0, 0}},
                                                  {"2024-03", {1, 1, 0, 0}}}));
  std::int64_t placed = 0;
  for (const auto& day : utc.week_hours) {
    for (std::int64_t n : day) placed += n;
  }
  EXPECT_EQ(placed, 4);                 // the post without a time has no hour
  EXPECT_EQ(utc.week_hours[6][23], 2);  // both Sundays at 23:30
  EXPECT_EQ(utc.week_hours[4][8], 1);   // Friday 08:00
  EXPECT_EQ(utc.week_hours[2][8], 1);   // Wednesday 08:15

  // In Madrid both 23:30 posts move to the next day and month.
  auto madrid = TimeZone::byName("Europe/Madrid");
  ASSERT_TRUE(madrid);
  ActivityCalendar local = activityOf(tweets, "me", *madrid).calendar;
  EXPECT_EQ(local.months, (std::vector<MonthCounts>{{"2024-01", {1, 0, 1, 0}},
                                                    {"2024-02", {0, 0, 0, 0}},
                                                    {"2024-03", {1, 0, 0, 0}},
                                                    {"2024-04", {0, 1, 0, 0}}}));
  EXPECT_EQ(local.week_hours[0][1], 1);  // Monday 1 April 01:30 (summer time)
  EXPECT_EQ(local.week_hours[0][0], 1);  // Monday 1 January 00:30
  EXPECT_EQ(local.week_hours[4][9], 1);
  EXPECT_EQ(local.week_hours[2][9], 1);

  ActivityCalendar none = activityOf({}).calendar;
  EXPECT_TRUE(none.months.empty());
  EXPECT_EQ(none.kinds.total(), 0);
}

TEST(AccountCountsTest, GroupsNamesByCaseAndShowsTheNewestSpelling) {
  auto reply = [](const char* to, std::vector<std::string> mentions) {
    Tweet tweet = post(PostKind::kReply);
    tweet.reply_to = to;
    tweet.mentions = std::move(mentions);
    return tweet;
  };
  auto repost = [](const char* of, std::vector<std::string> mentions) {
    Tweet tweet = post(PostKind::kRetweet);
    tweet.reposted = of;
    tweet.mentions = std::move(mentions);
    return tweet;
  };
  Tweet original = post(PostKind::kOriginal);
  original.mentions = {"Zoe", "ZOE", "bob", "Me"};
  Tweet quote = post(PostKind::kQuote);
  quote.reply_to = "ignored";  // a quote answers nobody
  std::vector<Tweet> tweets = {
      reply("AnaM", {"AnaM", "bob"}),  // newest
      reply("anam", {"anam"}),
      reply("ME", {"me"}),  // the account itself, in another case
      original,
      quote,
      repost("PgConf", {"PgConf", "other"}),
      repost("pgconf", {"pgconf"}),
      repost("me", {}),
      reply("Bob", {}),
      reply("zed", {}),
  };
  AccountCounts counts = activityOf(tweets, "me").accounts;
  EXPECT_EQ(counts.replied_to, (std::vector<NameCount>{{"AnaM", 2}, {"Bob", 1}, {"zed", 1}}));
  // Once per post; reposts' mentions are not the account's.
  EXPECT_EQ(counts.mentioned, (std::vector<NameCount>{{"AnaM", 2}, {"bob", 2}, {"Zoe", 1}}));
  EXPECT_EQ(counts.reposted, (std::vector<NameCount>{{"PgConf", 2}}));
}

TEST(AccountCountsTest, ListsTwentyTheMostCountedFirstTiesByLowerCase) {
  std::vector<Tweet> tweets;
  // a00..a24 each replied to once, "Top" three times; names "B" and "a"
  // tie and sort as "a" < "b".
  for (int i = 0; i < 25; ++i) {
    Tweet tweet = post(PostKind::kReply);
    tweet.reply_to = i < 10 ? "a0" : "a";
    tweet.reply_to += std::to_string(i);
    tweets.push_back(tweet);
  }
  for (const char* name : {"Top", "top", "TOP", "B", "B", "a", "a"}) {
    Tweet tweet = post(PostKind::kReply);
    tweet.reply_to = name;
    tweets.push_back(tweet);
  }
  std::vector<NameCount> listed = activityOf(tweets, "nobody").accounts.replied_to;
  ASSERT_EQ(listed.size(), kListedAccounts);
  EXPECT_EQ(listed[0], (NameCount{"Top", 3}));
  EXPECT_EQ(listed[1], (NameCount{"a", 2}));
  EXPECT_EQ(listed[2], (NameCount{"B", 2}));
  EXPECT_EQ(listed[3], (NameCount{"a00", 1}));
  EXPECT_EQ(listed[19], (NameCount{"a16", 1}));
}

TEST(LinkDomainsTest, TakesTheHostOfEachLink) {
  struct Case {
    const char* url;
    const char* domain;
  };
  const Case cases[] = {
      {"https://example.com/post/1", "example.com"},
      {"https://WWW.Example.COM/A?b=C", "example.com"},
      {"http://www.example.com:8080/x", "example.com"},
      {"https://user:secret@GitHub.com/", "github.com"},
      {"https://wwwx.example.com", "wwwx.example.com"},
      {"https://sub.www.example.com", "sub.www.example.com"},
      {"https://example.com?q=1", "example.com"},
      {"https://example.com#top", "example.com"},
      {"example.com/no/scheme", ""},
      {"https://", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(linkDomain(c.url), c.domain) << c.url;
}

TEST(LinkDomainsTest, CountsOncePerPostOutsideReposts) {
  auto with = [](PostKind kind, std::vector<std::string> links) {
    Tweet tweet = post(kind);
    tweet.links = std::move(links);
    return tweet;
  };
  std::vector<Tweet> tweets = {
      with(PostKind::kOriginal, {"https://www.Example.com/a", "https://example.com/b"}),
      with(PostKind::kReply, {"https://example.com/c", "https://b.org"}),
      with(PostKind::kQuote, {"https://a.org", "not a link"}),
      with(PostKind::kRetweet, {"https://reposted.net/x", "https://a.org"}),
  };
  EXPECT_EQ(activityOf(tweets).domains,
            (std::vector<DomainCount>{{"example.com", 2}, {"a.org", 1}, {"b.org", 1}}));

  std::vector<Tweet> many;
  for (int i = 0; i < 30; ++i) {
    many.push_back(with(PostKind::kOriginal, {"https://site" + std::to_string(i + 10) + ".org"}));
  }
  std::vector<DomainCount> listed = activityOf(many).domains;
  ASSERT_EQ(listed.size(), kListedDomains);
  EXPECT_EQ(listed.front().domain, "site10.org");
  EXPECT_EQ(listed.back().domain, "site29.org");
}

TEST(TopPostsTest, RanksByLikesThenRepostsThenNewerId) {
  auto counted = [](std::int64_t id, std::optional<std::int64_t> likes,
                    std::optional<std::int64_t> reposts, PostKind kind = PostKind::kOriginal) {
    Tweet tweet = post(kind);
    tweet.id = id;
    tweet.text = "post " + std::to_string(id);
    tweet.likes = likes;
    tweet.reposts = reposts;
    return tweet;
  };
  std::vector<Tweet> tweets = {
      counted(9, std::nullopt, std::nullopt),  // no counts: not ranked
      counted(8, 100, 100, PostKind::kRetweet),
      counted(7, 5, 1),
      counted(6, 5, 2, PostKind::kReply),
      counted(5, 5, 1),
      counted(4, 0, 0),
      counted(3, 7, std::nullopt),
      counted(2, 0, 0, PostKind::kQuote),
      counted(1, std::nullopt, 3),
  };
  std::vector<TopPost> top = activityOf(tweets).top_posts;
  std::vector<std::int64_t> ids;
  for (const TopPost& p : top) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 6, 7, 5, 4}));
  ASSERT_EQ(top.size(), kListedTopPosts);
  EXPECT_EQ(top[0], (TopPost{3, "Sun Mar 31 12:00:00 +0000 2024", "post 3", 7, std::nullopt,
                             createdAtTime("Sun Mar 31 12:00:00 +0000 2024"), "2024-03-31 12:00",
                             std::nullopt, "", ""}));

  EXPECT_TRUE(
      activityOf({counted(1, std::nullopt, std::nullopt), counted(2, 10, 10, PostKind::kRetweet)})
          .top_posts.empty());
}

TEST(LanguagesTest, CountsCodesMostFirst) {
  std::vector<Tweet> tweets;
  for (const char* lang : {"es", "en", "es", "", "und", "en", "es", "ca", "und"}) {
    Tweet tweet = post(PostKind::kOriginal);
    tweet.lang = lang;
    tweets.push_back(tweet);
  }
  EXPECT_EQ(activityOf(tweets).languages,
            (std::vector<LanguageCount>{{"es", 3}, {"en", 2}, {"und", 2}, {"ca", 1}}));
}

TEST(StopWordsTest, FindsListsByCode) {
  struct Case {
    const char* lang;
    const char* list;  // nullptr: none
  };
  const Case cases[] = {{"en", "en"},     {"EN", "en"}, {"en-gb", "en"}, {"pt_BR", "pt"},
                        {"in", "id"},     {"nb", "no"}, {"es", "es"},    {"ca", nullptr},
                        {"und", nullptr}, {"", nullptr}};
  for (const Case& c : cases) {
    const StopWordList* list = stopWordsOf(c.lang);
    if (c.list == nullptr) {
      EXPECT_EQ(list, nullptr) << c.lang;
    } else {
      ASSERT_NE(list, nullptr) << c.lang;
      EXPECT_EQ(list->lang, c.list);
    }
  }
  const StopWordList* es = stopWordsOf("es");
  const StopWordList* en = stopWordsOf("en");
  ASSERT_TRUE(es && en);
  EXPECT_TRUE(isStopWord(*es, "más"));
  EXPECT_TRUE(isStopWord(*es, "el"));
  EXPECT_FALSE(isStopWord(*es, "the"));
  EXPECT_TRUE(isStopWord(*en, "the"));
  EXPECT_FALSE(isStopWord(*en, "el"));
  EXPECT_FALSE(isStopWord(*en, "pipeline"));
}

TEST(ContentWordsTest, TakesTheWordsOfAPiece) {
  struct Case {
    const char* piece;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"Hello,", {"hello"}},
      {"¿Qué?", {"qué"}},
      {"¡ÁRBOL!", {"árbol"}},
      {"\"Straße\"", {"straße"}},
      {"ÇA", {"ça"}},
      {"МОСКВА…", {"москва"}},
      {"don't", {"don't"}},
      {"(e.g.)", {"e.g"}},
      {"@user", {}},
      {"(@user):", {}},
      {".@user", {}},
      {"#tag", {}},
      {"¡#tag!", {}},
      {"https://t.co/abc", {}},
      {"HTTP://X.Y", {}},
      {"2024", {}},
      {"3,5%", {}},
      {"10k", {"10k"}},
      {"a", {}},
      {"é", {}},
      {"😂😂", {}},
      {"&amp;", {}},
      {"rock&amp;", {"rock"}},
      {"&lt;3", {}},
      {"line\nBREAK", {"line", "break"}},
      {"#DANA\n\nUn", {"un"}},
      {"", {}},
      {"...", {}},
      {"東京のラーメン", {"東京", "ラーメン"}},
      {"我爱北京天安门", {"北京", "天安门"}},
      {"ภาษาไทยง่ายนิดเดียว", {"ภาษา", "ไทย", "ง่าย", "นิด", "เดียว"}},
      {"it\u2019s", {"it's"}},
      {"DON\u2019T", {"don't"}},
      {"\u2018quoted\u2019", {"quoted"}},
      {"rock&amp;roll", {"rock", "roll"}},
      {"今日は#東京", {"今日"}},
      {"今日は＃東京", {"今日"}},
      {"hi,@user", {"hi"}},
      {"me@example.com", {"me@example.com"}},
      {"well-known", {"well", "known"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wordsOfPiece(c.piece), c.words) << c.piece;
}

TEST(ContentWordsTest, StopsContractionsTypedWithTheTypographicApostrophe) {
  std::vector<Tweet> tweets;
  for (const char* text : {"it\u2019s late, don\u2019t wait", "It\u2019s LATE; I\u2019m wait"}) {
    Tweet tweet = post(PostKind::kOriginal);
    tweet.lang = "en";
    tweet.text = text;
    tweets.push_back(std::move(tweet));
  }
  EXPECT_EQ(activityOf(tweets).content_words, (std::vector<WordCount>{{"late", 2}, {"wait", 2}}));
}

TEST(ContentWordsTest, CountsTheWordsOfPostsWrittenWithoutSpaces) {
  std::vector<Tweet> tweets;
  for (const char* text : {"東京のラーメン", "東京でラーメン", "北京烤鸭和北京"}) {
    Tweet tweet = post(PostKind::kOriginal);
    tweet.lang = "ja";
    tweet.text = text;
    tweets.push_back(std::move(tweet));
  }
  EXPECT_EQ(activityOf(tweets).content_words,
            (std::vector<WordCount>{{"ラーメン", 2}, {"北京", 2}, {"東京", 2}}));
}

TEST(ContentWordsTest, LeavesOutTheStopWordsOfEachPostsLanguage) {
  auto in = [](const char* lang, const char* text, PostKind kind = PostKind::kOriginal) {
    Tweet tweet = post(kind);
    tweet.lang = lang;
    tweet.text = text;
    return tweet;
  };
  std::vector<Tweet> tweets = {
      in("es", "El pipeline de datos y el gato"),
      in("es", "el gato de la casa: the pipeline"),
      in("en", "The pipeline and the cat, de facto"),
      in("en", "the cat"),
      // No list for Catalan nor for "und": Spanish, the main listed language.
      in("ca", "el gat de la casa"),
      in("und", "el gat"),
      // Reposts are not the account's words.
      in("en", "RT @x: reposted reposted reposted words", PostKind::kRetweet),
      in("en", "once only"),
      in("es", "muy bien"),
      in("es", "más gatos"),
  };
  EXPECT_EQ(
      activityOf(tweets).content_words,
      (std::vector<WordCount>{{"pipeline", 3}, {"casa", 2}, {"cat", 2}, {"gat", 2}, {"gato", 2}}));
  // "de" is kept in the English post ("de facto") but counted once only; "el"
  // and "de" of the Catalan post are Spanish stop words.
}

TEST(ContentWordsTest, FallsBackToTheMainListedLanguageThenEnglish) {
  auto languages = [](std::vector<std::pair<const char*, std::int64_t>> posts) {
    std::vector<LanguagePosts> counted;
    for (auto [lang, n] : posts) counted.push_back({lang, n});
    return std::string(fallbackLanguage(counted));
  };
  EXPECT_EQ(languages({}), "en");
  EXPECT_EQ(languages({{"und", 9}, {"ca", 5}}), "en");
  EXPECT_EQ(languages({{"und", 9}, {"es", 2}, {"pt", 3}}), "pt");
  EXPECT_EQ(languages({{"es", 3}, {"de", 3}}), "de");
  EXPECT_EQ(languages({{"in", 4}, {"en", 1}}), "id");
}

TEST(ContentWordsTest, ListsThirtyCountedTwiceOrMore) {
  std::vector<Tweet> tweets;
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "word" + std::string(1, static_cast<char>('a' + i % 26)) +
            std::string(1, static_cast<char>('a' + i / 26)) + " ";
  for (int copy = 0; copy < 2; ++copy)
    tweets.push_back(Tweet{.created_at = "", .id = 0, .source = "", .text = text, .lang = "en"});
  tweets.push_back(
      Tweet{.created_at = "", .id = 0, .source = "", .text = "wordaa single", .lang = "en"});
  std::vector<WordCount> listed = activityOf(tweets).content_words;
  ASSERT_EQ(listed.size(), kListedContentWords);
  EXPECT_EQ(listed[0], (WordCount{"wordaa", 3}));
  EXPECT_EQ(listed[1], (WordCount{"wordab", 2}));
  for (const WordCount& row : listed) EXPECT_NE(row.word, "single");
}

// Fifty posts newest first of every kind, texts of several languages, links
// and counts, all at noon on one Sunday.
std::vector<Tweet> mixedPosts() {
  std::vector<Tweet> tweets;
  const char* langs[] = {"es", "en", "", "und", "es"};
  const char* texts[] = {"hola #dana el pipeline", "the pipeline  #dana ", "RT @ana: hola", "x y z",
                         "el  gato"};
  for (int i = 0; i < 50; ++i) {
    Tweet tweet = post(i % 7 == 3   ? PostKind::kRetweet
                       : i % 3 == 0 ? PostKind::kReply
                                    : PostKind::kOriginal);
    tweet.id = 100 - i;
    tweet.text = texts[i % 5];
    tweet.lang = langs[i % 5];
    tweet.source = i % 2 ? "Web" : "Android";
    tweet.source_form = SourceForm::kName;
    tweet.reply_to = tweet.kind == PostKind::kReply ? "AnA" : "";
    tweet.reposted = tweet.kind == PostKind::kRetweet ? "ana" : "";
    tweet.links = {"https://example.com"};
    tweet.likes = i;
    tweets.push_back(tweet);
  }
  return tweets;
}

// One pass counts every analysis of mixed posts: replies, reposts, texts of
// several languages, links and counts.
TEST(ActivityTest, OnePassCountsEveryAnalysis) {
  const std::vector<Tweet> tweets = mixedPosts();
  auto zone = TimeZone::byName("Europe/Madrid");
  ASSERT_TRUE(zone);
  AccountAnalysis analysis = analyzePosts(tweets, "me", AnalysisSettings{*zone, true, {}}, true);
  const Activity& activity = analysis.activity;
  EXPECT_EQ(activity.time_zone, "Europe/Madrid");
  EXPECT_EQ(analysis.report.words, analyzeWords(tweets));
  EXPECT_EQ(analysis.report.sources, (CountTable{{"Web", 25}, {"Android", 25}}));
  // Replies: the 17 multiples of 3 below 50 but 3, 24 and 45, reposts.
  EXPECT_EQ(activity.accounts.replied_to, (std::vector<NameCount>{{"AnA", 14}}));
  EXPECT_EQ(activity.accounts.reposted, (std::vector<NameCount>{{"ana", 7}}));
  EXPECT_EQ(activity.domains, (std::vector<DomainCount>{{"example.com", 43}}));
  // "hola" and "pipeline" are both in 8 posts of the first text that are
  // not reposts, and in 9 of the third and the second text respectively.
  ASSERT_GE(activity.content_words.size(), 2u);
  EXPECT_EQ(activity.content_words[0], (WordCount{"hola", 17}));
  EXPECT_EQ(activity.content_words[1], (WordCount{"pipeline", 17}));
  std::vector<std::int64_t> top;
  for (const TopPost& p : activity.top_posts) top.push_back(p.id);
  EXPECT_EQ(top, (std::vector<std::int64_t>{51, 52, 53, 54, 56}));  // i = 45 is a repost
  EXPECT_EQ(activity.top_posts[0].local_time, "2024-03-31 14:00");
  EXPECT_EQ(activity.calendar.kinds, (KindCounts{29, 14, 7, 0}));
  EXPECT_EQ(activity.calendar.week_hours[6][14], 50);
  EXPECT_EQ(analysis.summary, (Summary{"Sun", "14", "Android", "2024-03-31", "2024-03-31"}));
}

// The pass keeps nothing of the posts it is given: each one given from the
// same record, overwritten once counted, the analysis is that of the list.
TEST(ActivityTest, ThePassHoldsNoPostItWasGiven) {
  std::vector<Tweet> tweets = mixedPosts();
  // Pieces longer than the blocks they are kept in, and more short ones
  // than a block holds.
  std::string many;
  for (int i = 0; i < 20000; ++i) {
    many += 'w';
    many += std::to_string(i);
    many += ' ';
  }
  const std::string longest(70000, 'l');
  const std::string* texts[] = {&longest, &many, &longest};
  for (const std::string* text : texts) {
    Tweet tweet = post(PostKind::kOriginal);
    tweet.text = *text;
    tweet.text += ' ';
    tweet.text += text == &many ? longest : many;
    tweets.push_back(tweet);
  }
  auto zone = TimeZone::byName("America/Los_Angeles");
  ASSERT_TRUE(zone);
  for (bool zone_given : {false, true}) {
    const AnalysisSettings settings{*zone, zone_given, {}};
    PostAnalysis pass("me", settings, true, {});
    Tweet given;
    for (const Tweet& tweet : tweets) {
      given = tweet;
      pass.add(given);
      given = Tweet{.created_at = std::string(300, '?'), .text = std::string(300, '!')};
    }
    const AccountAnalysis fed = std::move(pass).finish();
    const AccountAnalysis listed = analyzePosts(tweets, "me", settings, true);
    EXPECT_EQ(fed.report, listed.report) << zone_given;
    EXPECT_EQ(fed.activity, listed.activity) << zone_given;
    EXPECT_EQ(fed.summary, listed.summary) << zone_given;
    EXPECT_EQ(fed.report.words, analyzeWords(tweets));
    EXPECT_EQ(fed.report.hashtags, analyzeHashtags(tweets, fed.report.words));
    EXPECT_EQ(fed.report.sources, analyzeSource(tweets));
    ASSERT_FALSE(fed.activity.top_posts.empty());
    EXPECT_EQ(fed.activity.top_posts.front().text, "el  gato");  // the most liked, i = 49
    EXPECT_EQ(fed.report.last_created_at, "Sun Mar 31 12:00:00 +0000 2024");
  }
}

// A top post keeps when its counts were read, shown in the report's zone;
// unknown stays unknown.
TEST(ActivityTest, TopPostsKeepWhenTheirCountsWereRead) {
  auto madrid = TimeZone::byName("Europe/Madrid");
  ASSERT_TRUE(madrid);
  const std::chrono::sys_seconds read_at(std::chrono::seconds(1'700'000'000));
  TopPostCounter counter;
  counter.add(Tweet{.id = 2, .text = "read", .likes = 9, .counts_read_at = read_at});
  counter.add(Tweet{.id = 1, .text = "from a file", .likes = 3});
  const std::vector<TopPost> top = counter.finish(*madrid);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].counts_read_at, read_at);
  EXPECT_EQ(top[0].counts_read_local, "2023-11-14 23:13");
  EXPECT_EQ(top[1].counts_read_at, std::nullopt);
  EXPECT_EQ(top[1].counts_read_local, "");
}

}  // namespace
}  // namespace flockscope
