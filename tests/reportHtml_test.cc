// The HTML report: the page's structure (a section per account in order,
// the comparison last with two accounts or more, the captions of every
// table), escaping of every text from a source, the bound on a section's
// size, and the -o file that is replaced only by a whole run's output.
#include "output/reportHtml.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/blueskyLinks.h"
#include "api/xLinks.h"
#include "base/createdAt.h"
#include "output/html.h"
#include "output/runOutput.h"
#include "run/outputFile.h"
#include "tempDir.h"

namespace flockscope {
namespace {

// Indexed from 0, as createdAt() computes its month.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A created_at of `day` days after 2010-01-01 (every month 28 days long,
// enough for a spread over years), at `hour`.
std::string createdAt(int day, int hour) {
  // A year here has 12 * 28 = 336 days. Day 335 gives 2010, month 11 and day 28, so Dec 28 2010;
  // day 336 gives Jan 01 2011. No month gets a day above 28, so each date exists in the real
  // calendar.
  const int year = 2010 + day / (12 * 28);
  const int month = day / 28 % 12;
  const int mday = day % 28 + 1;
  char text[64];
  // The weekday is written as "Mon" for all dates and need not fit: 2010-01-01 was a Friday. Tests
  // must not take the weekday from this text.
  std::snprintf(text, sizeof text, "Mon %s %02d %02d:17:05 +0000 %d", kMonths[month], mday, hour,
                year);
  return text;
}

// Posts whose members all follow from their number n, so that tests can work out the expected
// figures: id 1000 + n, n likes, n % 7 reposts, and a reply to "friend" where n is divisible by 4.
std::vector<Tweet> posts(std::size_t count) {
  std::vector<Tweet> out;
  for (std::size_t i = 0; i < count; ++i) {
    // Counts down to 0: posts(3) gives the ids 1002, 1001 and 1000.
    const int n = static_cast<int>(count - 1 - i);  // newest first
    // The day wraps after 2000 posts. Up to that count the dates fall along with the ids; in a
    // longer list they would start over while the ids go on falling.
    out.push_back(Tweet{.created_at = createdAt(n % 2000, n % 24),
                        .id = 1000 + n,
                        .source = "Web",
                        .text = "hello world #tag " + std::to_string(n % 3),
                        .source_form = SourceForm::kName,
                        .kind = n % 4 == 0 ? PostKind::kReply : PostKind::kOriginal,
                        .reply_to = n % 4 == 0 ? "friend" : "",
                        .likes = n,
                        .reposts = n % 7,
                        .time = createdAtTime(createdAt(n % 2000, n % 24))});
  }
  return out;
}

// Analyses with the default settings and the links of X, which the addresses expected in the tests
// rest on.
AccountAnalysis analysed(const std::vector<Tweet>& tweets, std::string_view name) {
  return analyzePosts(tweets, name, AnalysisSettings{}, true, xLinks());
}

Account accountNamed(std::string_view name) { return Account{Service::kX, {}, std::string(name)}; }

// The captions in page order. The pattern stops at the first "<", so a caption with markup inside
// would not be found and the comparison with the expected list would fail.
std::vector<std::string> captions(const std::string& page) {
  std::vector<std::string> out;
  static const std::regex caption("<caption>([^<]*)</caption>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), caption);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The order is part of what is tested. The tables are expected even where the posts have nothing
// for them: posts() makes no reposts and no links, yet "Reposted" and "Domains" must be there.
const std::vector<std::string> kSectionCaptions = {"Posts per month",  "Posts by weekday and hour",
                                                   "Posts by weekday", "Posts by hour",
                                                   "Clients",          "Words",
                                                   "Content words",    "Hashtags",
                                                   "Mentioned",        "Replied to",
                                                   "Reposted",         "Domains",
                                                   "Top posts"};

TEST(ReportHtmlTest, APageHoldsASectionPerAccountInOrderAndTheComparisonLast) {
  const std::vector<Tweet> some = posts(40);
  struct Case {
    std::string what;
    std::vector<std::string> names;  // "empty" has no posts
    std::vector<std::string> captions;
  } cases[] = {
      {"one account", {"alice"}, kSectionCaptions},
      {"two accounts", {"alice", "bob"}, {}},
      {"an account without posts", {"alice", "empty", "bob"}, {}},
  };
  for (Case& c : cases) {
    // The expected captions follow from the names: 13 for each account with posts, none for
    // "empty", and the comparison's at the end. So both "alice, bob" and "alice, empty, bob"
    // expect 27.
    if (c.captions.empty()) {
      for (const std::string& name : c.names) {
        if (name == "empty") continue;
        c.captions.insert(c.captions.end(), kSectionCaptions.begin(), kSectionCaptions.end());
      }
      c.captions.push_back("Accounts");
    }
    std::vector<HtmlAccount> accounts;
    for (const std::string& name : c.names) {
      // The size is read before the new entry goes in, so it is the account's index from 0. The
      // page counts from 1: index 0 becomes "account-1".
      accounts.push_back(htmlAccount(accountNamed(name), accounts.size(),
                                     analysed(name == "empty" ? std::vector<Tweet>{} : some, name),
                                     std::nullopt));
    }
    const std::string page = reportHtml(accounts);
    EXPECT_EQ(captions(page), c.captions) << c.what;
    // An account without posts still has its section, though no tables.
    EXPECT_EQ(count(page, "<section class=\"account\""), c.names.size()) << c.what;
    // The sections in the order of the names, each linked to its profile.
    std::size_t at = 0;
    for (const std::string& name : c.names) {
      // The quote after the name keeps links to single posts, such as /alice/status/1039, from
      // matching. Searching on from the last hit makes names in the wrong order fail.
      const std::size_t found = page.find("<a href=\"https://x.com/" + name + "\"", at);
      ASSERT_NE(found, std::string::npos) << c.what << " " << name;
      at = found + 1;
    }
    EXPECT_EQ(count(page, "<script"), 0u) << c.what;
    EXPECT_NE(page.find(std::string("content=\"") + std::string(html::kContentSecurityPolicy)),
              std::string::npos)
        << c.what;
    // With two accounts or more the comparison follows the last section and
    // the header links to it; one account has neither.
    const std::size_t last = page.find("id=\"account-" + std::to_string(c.names.size()) + "\"");
    const std::size_t link = page.find("<a href=\"#accounts\">");
    if (c.names.size() >= 2) {
      EXPECT_GT(page.find("<caption>Accounts</caption>"), last) << c.what;
      // A missing link would be npos, the largest position, and so fail this comparison too.
      EXPECT_LT(link, page.find("id=\"account-1\"")) << c.what;
      EXPECT_EQ(count(page, "id=\"accounts\""), 1u) << c.what;
    } else {
      EXPECT_EQ(link, std::string::npos) << c.what;
      EXPECT_EQ(count(page, "id=\"accounts\""), 0u) << c.what;
    }
  }
}

TEST(ReportHtmlTest, TheComparisonAndTheTopPostsShowTheirNumbers) {
  const std::vector<Tweet> some = posts(40);  // ids 1000..1039, likes = n
  const std::vector<HtmlAccount> accounts = {
      htmlAccount(accountNamed("alice"), 0, analysed(some, "alice"), std::nullopt),
      htmlAccount(accountNamed("nobody"), 1, analysed({}, "nobody"),
                  Failure{Failure::Kind::kService, "gone"})};
  EXPECT_EQ(accounts[0].summary.posts, 40);
  // Of the numbers 0 to 39, ten are divisible by 4 and become replies; the other 30 are originals.
  EXPECT_EQ(accounts[0].summary.kinds.reply, 10);
  EXPECT_EQ(accounts[0].summary.kinds.original, 30);
  EXPECT_EQ(accounts[0].summary.main_client, "Web");
  EXPECT_EQ(accounts[0].summary.first, "2010-01-01");
  // The newest post is number 39: 39 / 28 = 1 gives February and 39 % 28 + 1 = 12 the day.
  EXPECT_EQ(accounts[0].summary.last, "2010-02-12");
  // Without posts the date is an empty text, not a made-up one.
  EXPECT_EQ(accounts[1].summary.first, "");
  const std::string page = reportHtml(accounts);
  // Post 39 has the most likes, so it must be among the top posts, linked by its id 1000 + 39.
  EXPECT_NE(page.find("<td><a href=\"https://x.com/alice/status/1039\" rel=\"noopener "
                      "noreferrer\">1039</a></td>"),
            std::string::npos);
  // The likes and reposts of that post: 39, and 39 % 7 = 4.
  EXPECT_NE(page.find("<td class=\"num\">39</td><td class=\"num\">4</td>"), std::string::npos);
  // The failure's notice and the line about missing posts both appear: an account that failed and
  // has no posts says both.
  EXPECT_NE(page.find("<p class=\"notice\" role=\"alert\"><strong>Error:</strong> gone</p>"),
            std::string::npos);
  EXPECT_NE(page.find("No posts to analyse."), std::string::npos);
}

// Each account's section links its own network's page, and each top post
// its own address where its network gives one (an https one only), else
// the one the network's links make.
TEST(ReportHtmlTest, EachNetworksAccountsAndPostsLinkTheirOwnPages) {
  std::vector<Tweet> some = posts(3);  // ids 1002, 1001, 1000
  // One address of each sort: an https one to be used as it stands, one of another scheme, and a
  // plain http one. The last two must give way to the address made from the id.
  some[0].url = "https://bsky.app/profile/alice.bsky.social/post/3kq2bmj4ebc2s";
  some[1].url = "javascript:alert(1)";
  some[2].url = "http://bsky.app/profile/alice.bsky.social/post/3kq2bmj4ebc2k";
  const Account alice{Service::kBluesky, {}, "alice.bsky.social"};
  const std::vector<HtmlAccount> accounts = {
      htmlAccount(alice, 0,
                  analyzePosts(some, alice.name, AnalysisSettings{}, true, blueskyLinks()),
                  std::nullopt),
      htmlAccount(accountNamed("jack"), 1, analysed(posts(1), "jack"), std::nullopt)};
  const std::string page = reportHtml(accounts);
  EXPECT_NE(page.find("<h2><a href=\"https://bsky.app/profile/alice.bsky.social\""),
            std::string::npos);
  EXPECT_NE(page.find("<h2><a href=\"https://x.com/jack\""), std::string::npos);
  EXPECT_NE(page.find("<a href=\"https://bsky.app/profile/alice.bsky.social/post/"
                      "3kq2bmj4ebc2s\" rel=\"noopener noreferrer\">1002</a>"),
            std::string::npos);
  // Without a safe address of its own, the address its network's links make.
  EXPECT_NE(page.find("<a href=\"https://bsky.app/profile/alice.bsky.social/post/" + tidText(1001) +
                      "\" rel=\"noopener noreferrer\">1001</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"https://bsky.app/profile/alice.bsky.social/post/" + tidText(1000) +
                      "\" rel=\"noopener noreferrer\">1000</a>"),
            std::string::npos);
  // The refused address may not appear anywhere in the page, not even as plain text.
  EXPECT_EQ(page.find("javascript:"), std::string::npos);
  // In the same page the other account keeps the addresses of X; posts(1) holds just the id 1000.
  EXPECT_NE(page.find("<a href=\"https://x.com/jack/status/1000\""), std::string::npos);
}

TEST(ReportHtmlTest, TheLanguagesAreShownByName) {
  std::vector<Tweet> some = posts(9);
  // Nine codes for the nine posts: "en" three times, "ja" twice and four once. The four ties are
  // expected in the order of their codes, art, qme, und, zxx, and not of the names shown. "art" is
  // shown as its code.
  const char* const codes[] = {"en", "en", "en", "ja", "ja", "qme", "zxx", "und", "art"};
  for (std::size_t i = 0; i < some.size(); ++i) some[i].lang = codes[i];
  const std::string page =
      reportHtml({htmlAccount(accountNamed("alice"), 0, analysed(some, "alice"), std::nullopt)});
  EXPECT_NE(page.find("<dt>Languages</dt><dd><bdi>English</bdi> 3, <bdi>Japanese</bdi> 2, "
                      "<bdi>art</bdi> 1, <bdi>media only</bdi> 1, <bdi>undetermined</bdi> 1, "
                      "<bdi>no text</bdi> 1</dd>"),
            std::string::npos);
}

TEST(ReportHtmlTest, EveryTextFromASourceIsEscapedAndOnlyHttpLinksAreLinks) {
  // Each text tries another way out of its place: closing an element, opening a tag, ending a
  // double-quoted or a single-quoted attribute, a terminal control sequence, and the line
  // separator U+2028.
  const std::string hostile[] = {"</title><script>alert(1)</script>",
                                 "<img src=x onerror=alert(2)>",
                                 "\" onmouseover=\"alert(3)",
                                 "'><svg onload=alert(4)>",
                                 "\x1b]0;owned\x07",
                                 "line\xe2\x80\xa8sep"};
  std::vector<Tweet> tweets;
  // Thirty posts go through the six texts five times, placing them in the source, the text, the
  // reply, the mentions and the links.
  for (int i = 0; i < 30; ++i) {
    const std::string& h = hostile[i % std::size(hostile)];
    tweets.push_back(Tweet{.created_at = createdAt(i, i % 24),
                           .id = 500 - i,
                           .source = h,
                           .text = h + " " + h + " #" + h + " @" + h,
                           .source_form = SourceForm::kName,
                           .kind = PostKind::kReply,
                           .reply_to = h,
                           .mentions = {h},
                           .links = {"javascript:alert(5)", "data:text/html,<script>x</script>",
                                     "https://ok.example/" + h},
                           .likes = 10 + i,
                           .reposts = 1,
                           .time = createdAtTime(createdAt(i, i % 24))});
  }
  // One account mentioned everywhere is linked; the network gives every
  // other name and every post an address that is no http(s) one.
  for (Tweet& tweet : tweets) tweet.mentions.push_back("friend");
  // The first function gives an account's address, the second a post's. Only "friend" gets one
  // that may be linked, so any other link in the page is an error the loop below finds.
  const PostLinks network{[](std::string_view name) {
                            return name == "friend"
                                       ? std::string("https://ok.example/friend")
                                       : "javascript:alert('" + std::string(name) + "')";
                          },
                          [](std::string_view, std::int64_t id) {
                            return "data:text/html,<script>" + std::to_string(id) + "</script>";
                          }};
  auto analysedWith = [&](std::string_view name) {
    return analyzePosts(tweets, name, AnalysisSettings{}, true, network);
  };
  const std::string name = hostile[0];
  // The hostile texts stand in for the account names and the failure's message too, which reach
  // the page by other ways than the posts.
  const std::string page = reportHtml(
      {htmlAccount(accountNamed(name), 0, analysedWith(name),
                   Failure{Failure::Kind::kService, hostile[1]}),
       htmlAccount(accountNamed(hostile[1]), 1, analysedWith(hostile[1]), std::nullopt)});
  EXPECT_EQ(count(page, "<script"), 0u);
  EXPECT_EQ(count(page, "<img"), 0u);
  EXPECT_EQ(count(page, "<svg onload"), 0u);
  EXPECT_EQ(count(page, "\x1b"), 0u);
  EXPECT_EQ(count(page, "\xe2\x80\xa8"), 0u);
  EXPECT_EQ(count(page, "\" onmouseover"), 0u);
  // The counts of zero above would also hold if the texts were dropped. This and the next two
  // checks prove that they are shown, in escaped form.
  EXPECT_GT(count(page, "&lt;script&gt;"), 10u);
  EXPECT_GT(count(page, "\\x1b]0;owned\\x07"), 0u);
  EXPECT_GT(count(page, "line\\u2028sep"), 0u);
  // Every link but the page's own one to its comparison is the http(s)
  // one, with rel; the other addresses are not linked at all.
  static const std::regex anchor("<a ([^>]*)>");
  // Links out of the page and the header's link to the comparison are counted apart, because the
  // latter has no rel and no outside address.
  std::size_t links = 0, in_page = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), anchor);
       it != std::sregex_iterator(); ++it) {
    const std::string attributes = (*it)[1];
    if (attributes == "href=\"#accounts\"") {
      ++in_page;
      continue;
    }
    ++links;
    EXPECT_TRUE(attributes.starts_with("href=\"https://ok.example/friend\"")) << attributes;
    EXPECT_TRUE(attributes.ends_with("rel=\"noopener noreferrer\"")) << attributes;
  }
  // "friend" in each section's list of mentions.
  EXPECT_EQ(links, 2u);
  EXPECT_EQ(in_page, 1u);
  EXPECT_EQ(count(page, "javascript:"), 0u);
  EXPECT_EQ(count(page, "data:text/html"), 0u);
}

// The largest section that the caps allow: every list full of the longest
// labels of the costliest characters, the most months, the longest posts.
AccountAnalysis worstCase() {
  // Each character escapes to 6 bytes ("&quot;", "\u2028") or takes 4 (an emoji).
  std::string costly;
  // Quotes of one byte and separators of three take turns, so a cut at a multiple of 4 bytes never
  // splits a character: the first 1000 bytes are 500 characters, which escape to 3000 bytes.
  for (int i = 0; i < 40000; ++i) costly += i % 2 == 0 ? "\"" : "\xe2\x80\xa8";
  AccountAnalysis a;
  a.report.tweets = 1'000'000'000;
  a.report.first_created_at = "Mon Jan 01 00:00:00 +0000 1900";
  a.report.last_created_at = "Mon Jan 01 00:00:00 +0000 2999";
  a.report.first_local_time = "1900-01-01 00:00";
  a.report.last_local_time = "2999-01-01 00:00";
  for (int i = 0; i < 5000; ++i) {
    // The number in front keeps the keys of the maps distinct, also after a label is cut short;
    // without it all 5000 would fall together into one.
    const std::string key = std::to_string(i) + costly.substr(0, 1000);
    a.report.words[key] = 1'000'000'000'000 + i;
    a.report.hashtags["#" + key] = 1'000'000'000'000 + i;
    a.report.sources[key] = 1'000'000'000'000 + i;
  }
  for (std::string_view day : week) a.report.days[std::string(day)] = 999'999'999'999;
  for (std::string_view hour : kHourLabels) a.report.hours[std::string(hour)] = 999'999'999'999;
  Activity& act = a.activity;
  act.time_zone = "America/Argentina/ComodRivadavia";
  // A thousand years of months, 1000-01 to 1999-12. The zero is added for m % 12 below 9: 8 gives
  // "09", 9 gives "10".
  for (int m = 0; m < 12000; ++m) {
    act.calendar.months.push_back(
        {std::to_string(1000 + m / 12) + "-" + (m % 12 < 9 ? "0" : "") + std::to_string(m % 12 + 1),
         {999'999'999'999, 999'999'999'999, 999'999'999'999, 999'999'999'999}});
  }
  for (auto& day : act.calendar.week_hours) day.fill(999'999'999'999);
  act.calendar.kinds = {999'999'999'999, 999'999'999'999, 999'999'999'999, 999'999'999'999};
  // Twenty entries in each list, as many as the analyses keep of accounts and domains.
  for (int i = 0; i < 20; ++i) {
    const std::string key = std::to_string(i) + costly.substr(0, 1000);
    act.accounts.replied_to.push_back({key, 999'999'999'999});
    act.accounts.mentioned.push_back({key, 999'999'999'999});
    act.accounts.reposted.push_back({key, 999'999'999'999});
    act.domains.push_back({key, 999'999'999'999});
  }
  for (int i = 0; i < 30; ++i) act.content_words.push_back({costly.substr(0, 1000), 999'999});
  for (int i = 0; i < 200; ++i) act.languages.push_back({costly.substr(0, 100), 999'999});
  // Each post carries the whole 40000 characters and the longest positive id, of 19 digits.
  for (int i = 0; i < 5; ++i) {
    act.top_posts.push_back({std::numeric_limits<std::int64_t>::max(),
                             "Mon Jan 01 00:00:00 +0000 2999", costly, 999'999'999'999,
                             999'999'999'999, std::nullopt, "2999-01-01 00:00",
                             std::chrono::sys_seconds(std::chrono::seconds(i)),
                             "2999-01-01 00:0" + std::to_string(i), ""});
  }
  return a;
}

// A name ending in a right-to-left override cannot turn the names after it
// around: each name of the page's list, and each language, is in its own
// isolate, and the override is shown; a post keeps the joiner of its emoji.
TEST(ReportHtmlTest, NamesAndLanguagesAreIsolatedAndBidirectionalControlsShown) {
  // The raw UTF-8 of U+202E, the override, and of U+200D, the joiner that makes one picture of two
  // emoji.
  const std::string rlo = "\xe2\x80\xae", zwj = "\xe2\x80\x8d";
  const std::string family = "\xf0\x9f\x91\xa9" + zwj + "\xf0\x9f\x91\xa7";
  std::vector<Tweet> some = posts(8);
  for (Tweet& tweet : some) {
    tweet.lang = "\xd7\xa2\xd7\x91" + rlo;  // Hebrew letters, then the override
    tweet.text = family + " hello";
  }
  const std::vector<HtmlAccount> accounts = {
      htmlAccount(accountNamed("mallory" + rlo), 0, analysed(some, "mallory" + rlo), std::nullopt),
      htmlAccount(accountNamed("victim"), 1, analysed(some, "victim"), std::nullopt)};
  const std::string page = reportHtml(accounts);
  const std::string expected[] = {
      "<p class=\"muted\">2 accounts: <bdi>@mallory\\u202e</bdi>, <bdi>@victim</bdi></p>",
      "<dd><bdi>\xd7\xa2\xd7\x91\\u202e</bdi> 8</dd>",
      "<td class=\"post\">" + family + " hello</td>",
      "<h2>@mallory\\u202e</h2>",
  };
  for (const std::string& markup : expected) {
    EXPECT_NE(page.find(markup), std::string::npos) << markup;
  }
  // No raw override may be left anywhere, which also covers the places not listed above.
  EXPECT_EQ(page.find(rlo), std::string::npos);
}

TEST(ReportHtmlTest, ASectionStaysUnderItsBoundWhateverItHolds) {
  // The name and the failure's message are excessive too: unless cut, 100000 "<" would take 400000
  // bytes as "&lt;".
  const HtmlAccount worst = htmlAccount(accountNamed(std::string(200, '"')), 0, worstCase(),
                                        Failure{Failure::Kind::kService, std::string(100000, '<')});
  std::cout << "worst-case section: " << worst.section.size() << " bytes\n";
  EXPECT_LT(worst.section.size(), kHtmlSectionBound);
  // The caps are what keeps it small: the lists are cut, the months too.
  EXPECT_EQ(count(worst.section, "<tr>"),
            1 + kHtmlMonths + 1 + 7 + 1 + 7 + 1 + 24 + 8 * (1 + kHtmlRankedRows) + 1 + 5);
}

TEST(ReportHtmlTest, AHundredThousandPostsOfVariedContentStayUnderTheBound) {
  std::vector<Tweet> tweets;
  tweets.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    // Newest first, as in posts(): the numbers run from 99999 down to 0.
    const int n = 100000 - 1 - i;
    // Appends instead of using +, since a string_view and a string cannot be joined that way.
    auto numbered = [](std::string_view prefix, int value) {
      std::string out(prefix);
      out += std::to_string(value);
      return out;
    };
    std::string text;
    for (int w = 0; w < 12; ++w) {
      // The factor 7 shifts the words from post to post and 131 spreads the twelve of one post,
      // all within 9000 distinct numbers. The largest sum is about 700000, far inside int.
      text += numbered("w", (n * 7 + w * 131) % 9000);  // many distinct words
      text += "\xc3\xa9 ";
    }
    text += numbered("#tag", n % 500) + numbered(" @user", n % 900) + " https://t.co/x";
    // The kinds must be tested in this order: a number divisible by 10 is divisible by 5 as well,
    // so asking for replies first would leave no retweets.
    tweets.push_back(Tweet{.created_at = createdAt(n % 5000, n % 24),
                           .id = 1'000'000 + n,
                           .source = numbered("client ", n % 300),
                           .text = n % 10 == 0 ? numbered("RT @user", n % 700) + ": " + text : text,
                           .source_form = SourceForm::kName,
                           .kind = n % 10 == 0  ? PostKind::kRetweet
                                   : n % 5 == 0 ? PostKind::kReply
                                                : PostKind::kOriginal,
                           .reply_to = n % 5 == 0 ? numbered("user", n % 400) : "",
                           .mentions = {numbered("user", n % 900)},
                           .links = {numbered("https://site", n % 250) + ".example/page"},
                           .likes = n % 1000,
                           .reposts = n % 33,
                           .lang = n % 3 == 0 ? "es" : "en",
                           .reposted = n % 10 == 0 ? numbered("user", n % 700) : "",
                           .time = createdAtTime(createdAt(n % 5000, n % 24))});
  }
  const HtmlAccount account =
      htmlAccount(accountNamed("bulk"), 0, analysed(tweets, "bulk"), std::nullopt);
  std::cout << "100,000-post section: " << account.section.size() << " bytes\n";
  EXPECT_LT(account.section.size(), kHtmlSectionBound);
  EXPECT_EQ(account.summary.posts, 100000);
  // Clients, words, content words and hashtags have more than they show;
  // the analyses keep 20 accounts and domains, all shown.
  EXPECT_EQ(count(account.section, "<p class=\"muted\">The first 20 of "), 4u);
  // Content words arrive already limited to 30, so theirs is the one notice with that total; the
  // others have hundreds or thousands of entries.
  EXPECT_EQ(count(account.section, "<p class=\"muted\">The first 20 of 30.</p>"), 1u);
}

TEST(ReportHtmlTest, TheWriterWritesEachSectionAsSoonAsItIsMade) {
  // The names are given ahead because the header lists all accounts and is written before the
  // second one is known.
  HtmlWriter writer({"alice", "bob"});
  std::ostringstream out, err;
  Console console{out, err, false, kNoColors};
  AnalysisSettings settings;
  // The same links as analysed() uses; otherwise the page could not equal the one made by
  // reportHtml() at the end.
  settings.links = xLinks();
  RunOutput output(writer, console, {"alice", "bob"}, settings);
  // A result that tests false means that no failure was returned.
  EXPECT_FALSE(output.writeAccount(posts(5), std::nullopt));
  // The page's start and the first section are out before the second account.
  const std::string first = out.str();
  EXPECT_TRUE(first.starts_with("<!DOCTYPE html>"));
  EXPECT_EQ(count(first, "<section class=\"account\""), 1u);
  EXPECT_NE(first.find("id=\"account-1\""), std::string::npos);
  EXPECT_EQ(count(first, "</html>"), 0u);
  // The account's own failure is not a failure of the writing, so none comes back. It goes to the
  // error stream and into the account's section, and the run goes on.
  EXPECT_FALSE(output.writeAccount({}, Failure{Failure::Kind::kService, "no such account"}));
  EXPECT_EQ(err.str(), "error: no such account\n");
  // What was written before stays byte for byte at the front: sections are only added, never
  // rewritten.
  EXPECT_TRUE(out.str().starts_with(first));
  EXPECT_NE(out.str().find("no such account", first.size()), std::string::npos);
  EXPECT_EQ(count(out.str(), "</html>"), 0u);
  EXPECT_FALSE(output.finish());
  // The end of the page waits for finish(), as the comparison before it needs the summaries of all
  // accounts.
  EXPECT_EQ(count(out.str(), "</html>"), 1u);
  EXPECT_EQ(captions(out.str()).back(), "Accounts");
  // The page written in pieces is the page made whole.
  EXPECT_EQ(
      out.str(),
      reportHtml({htmlAccount(accountNamed("alice"), 0, analysed(posts(5), "alice"), std::nullopt),
                  htmlAccount(accountNamed("bob"), 1, analysed({}, "bob"),
                              Failure{Failure::Kind::kService, "no such account"})}));
}

TEST(ReportHtmlTest, AComparisonRowStaysUnderItsBoundWhateverItHolds) {
  // Seven bytes that each need care: U+2028 (three bytes), a quote, "<", "&" and a control
  // character.
  const std::string costly = "\xe2\x80\xa8\"<&\x01";
  std::string long_name;
  while (long_name.size() < 100000) long_name += costly;
  struct Case {
    std::string what;
    std::string name;
  } cases[] = {
      {"a name of quotes", std::string(200, '"')},
      {"a name of escaped characters", long_name},
      {"a name of letters", std::string(100000, 'a')},
  };
  // Makes the part of the page after the last section, with one comparison row for each summary.
  auto pageEnd = [](const std::vector<AccountSummary>& summaries) {
    std::ostringstream out;
    writeHtmlPageEnd(out, summaries, true);
    return std::move(out).str();
  };
  // The size without any rows. Subtracting it from the size with one row leaves the row alone, the
  // figure that grows with the number of accounts.
  const std::size_t frame = pageEnd({}).size();
  for (const Case& c : cases) {
    AccountAnalysis analysis = worstCase();
    analysis.links = xLinks();
    analysis.summary.main_client = long_name;
    // 64 bytes are nine rounds of the seven and the first byte of a tenth, so this date also ends
    // in the middle of a character.
    analysis.summary.first_date = long_name.substr(0, 64);
    const HtmlAccount worst = htmlAccount(accountNamed(c.name), 0, analysis, std::nullopt);
    const std::size_t row = pageEnd({worst.summary}).size() - frame;
    std::cout << c.what << ": comparison row of " << row << " bytes\n";
    EXPECT_LT(row, kHtmlComparisonRowBound) << c.what;
    EXPECT_LT(worst.section.size(), kHtmlSectionBound) << c.what;
    // The summary is kept until the page's end, so its name must be cut too. A code point takes at
    // most 4 bytes in UTF-8, hence the factor.
    EXPECT_LT(worst.summary.name.size(), 4 * kHtmlLabelCodePoints) << c.what;
  }
  // The frame is what a page needs besides its sections and rows: the start, here with six names
  // of which two are huge, and the end.
  EXPECT_LT(htmlPageStart({std::string(100000, '"'), long_name, "c", "d", "e", "f"}).size() + frame,
            kHtmlFrameBound);
}

// Writes "whole" at the run's end, nothing else.
class EndWriter : public ReportWriter {
 public:
  // Writing only here makes the result plain: "whole" can reach the file only through the end of a
  // run.
  void writeRunEnd(std::ostream& out) override { out << "whole"; }
  void writeStart(std::string_view, std::ostream&) override {}
  void writeReport(const Account&, const AccountAnalysis&, const std::optional<Failure>&,
                   std::ostream&) override {}
};

TEST(OutputFileTest, TheFileIsReplacedOnlyByAWholeOutput) {
  TempDir dir;
  const std::filesystem::path file = dir / "report.html";
  { std::ofstream(file) << "before"; }
  struct Case {
    std::string what;
    std::vector<std::string> names;
    std::size_t written;  // accounts written before the run ends
    std::string after;    // the file's contents after the run
  } cases[] = {
      {"a run that wrote every account", {"alice"}, 1, "whole"},
      {"a run that ended before its last account", {"alice", "bob"}, 1, "before"},
      {"a run that wrote no account", {"alice"}, 0, "before"},
  };
  for (const Case& c : cases) {
    // Put back for each case, since the first one leaves "whole" behind.
    std::ofstream(file, std::ios::trunc) << "before";
    {
      // The block ends the OutputFile's life before the checks below it: a temporary that was not
      // committed has to be gone by then.
      Result<std::unique_ptr<OutputFile>> created = OutputFile::create(file);
      ASSERT_TRUE(created) << c.what << ": " << created.error().message;
      // The first * opens the Result, the second the unique_ptr inside it.
      OutputFile& output_file = **created;
      EXPECT_EQ(entries(dir.path()), 2u) << c.what;  // the file and its temporary
      std::ostringstream err;
      Console console{output_file.stream(), err, false, kNoColors};
      console.out_name = output_file.name();
      // The commit is handed to the run as its last step. The reference is good because
      // output_file outlives the console and the output, which are declared after it.
      console.complete = [&] { return output_file.commit(); };
      EndWriter writer;
      RunOutput output(writer, console, c.names);
      for (std::size_t i = 0; i < c.written; ++i) output.writeAccount({}, std::nullopt);
      // A run cut short returns no failure here either, though its file is not replaced; only the
      // contents tell the difference.
      EXPECT_FALSE(output.finish()) << c.what;
    }
    EXPECT_EQ(contents(file), c.after) << c.what;
    EXPECT_EQ(entries(dir.path()), 1u) << c.what;  // no temporary left
  }
  // The mode a new file gets.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask can be read only by setting it, so it is set to 0 for a moment and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 this expects 0644. The first case replaced the file, and the later rewrites
  // only truncate it, which keeps the mode.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(OutputFileTest, AFileThatCannotBeMadeIsAFailureAndLeavesNothing) {
  TempDir dir;
  std::ofstream(dir / "plain") << "x";
  std::filesystem::create_directory(dir / "sub");
  // Three system errors with their messages: the folder is missing, a plain file stands where a
  // folder should, and the target itself is a folder.
  struct Case {
    std::filesystem::path path;
    std::string message;
  } cases[] = {
      {dir / "missing" / "report.html",
       "create " + (dir / "missing" / "report.html").string() + ": No such file or directory"},
      {dir / "plain" / "report.html",
       "create " + (dir / "plain" / "report.html").string() + ": Not a directory"},
      {dir / "sub", "create " + (dir / "sub").string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<OutputFile>> created = OutputFile::create(c.path);
    ASSERT_FALSE(created) << c.path;
    EXPECT_EQ(created.error().message, c.message);
  }
  // Still just "plain" and "sub": no temporary was left, and the missing folder was not made.
  EXPECT_EQ(entries(dir.path()), 2u);
  EXPECT_EQ(contents(dir / "plain"), "x");
}

TEST(OutputFileTest, AFailedWriteIsReportedUnderTheFilesNameAndLeavesTheFile) {
  TempDir dir;
  const std::filesystem::path file = dir / "out.json";
  std::ofstream(file) << "before";
  Result<std::unique_ptr<OutputFile>> created = OutputFile::create(file);
  ASSERT_TRUE(created);
  OutputFile& output_file = **created;
  // Files of this process may not grow beyond 4 KiB for a moment: the
  // temporary's writes fail with EFBIG (SIGXFSZ ignored).
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process, so it must be ignored before the limit is lowered.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays, so the old value can be set again without
  // special rights.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Far more than the limit allows, so some of it has to be written while the limit holds,
  // whatever the stream buffers.
  output_file.stream() << std::string(200000, 'x');
  std::optional<Failure> failure = flushOutput(output_file.stream(), output_file.name());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the signal are restored before the assertions, because a failed ASSERT leaves
  // the test at once and later tests would run under them.
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(failure);
  // The message names the file asked for, not the temporary that the write really went to.
  EXPECT_EQ(failure->message, "write " + file.string() + ": File too large");
  // The limit is lifted by now, yet the commit must fail with the first error: the temporary lacks
  // part of the output and may not replace the file.
  std::optional<Failure> commit = output_file.commit();
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->message, "write " + file.string() + ": File too large");
  EXPECT_EQ(contents(file), "before");
  // The OutputFile is still alive here, so the failed commit itself must have removed the
  // temporary, not the destructor.
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace flockscope
