// The report sections: words, hashtags, activity charts, posting clients,
// and the report frame of one analysis run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "analyzeDates.h"
#include "analyzeHashtags.h"
#include "analyzeSource.h"
#include "analyzeWords.h"
#include "fakeTransport.h"
#include "getUserTweets.h"
#include "printSortedMapStringInt.h"
#include "terminalText.h"

namespace flockscope {
namespace {

// These are macros rather than constants so that they join neighbouring string literals at compile
// time. That joining happens before any +, which lets an expected text such as "\t" RED + bar(40)
// start from one literal and then add a std::string.
#define CYAN "\033[36;1m"
#define RED "\033[31;1m"
#define GREEN "\033[32;1m"
#define RESET "\033[0m"

// The length is in glyphs, not bytes: each block character takes three bytes in UTF-8. Zero gives
// an empty string.
std::string bar(int glyphs) {
  std::string s;
  for (int i = 0; i < glyphs; ++i) s += "\u2588";
  return s;
}

// "00" to "23".
std::string hourLabel(int hour) {
  // Two digits and the terminating null fill this buffer exactly; an hour of three digits would be
  // cut short by snprintf.
  char label[3];
  std::snprintf(label, sizeof label, "%02d", hour);
  return label;
}

// Only created_at differs between these posts. They all share id 1 and have empty source and text,
// so the helper suits tables that look at the time alone.
std::vector<Tweet> tweetsAt(const std::vector<std::string>& created) {
  std::vector<Tweet> tweets;
  for (const std::string& c : created) tweets.push_back({c, 1, "", ""});
  return tweets;
}

// The count must not be negative, since the cast to an unsigned size would turn it into a huge
// one.
std::vector<Tweet> repeat(int n, const std::string& created) {
  return tweetsAt(std::vector<std::string>(static_cast<std::size_t>(n), created));
}

// Serves outputs whose line order is not fixed. Duplicates are kept, so a line printed twice
// differs from one printed once. The newline is removed from each line, and a last line without
// one still counts.
std::multiset<std::string> lines(const std::string& text) {
  std::multiset<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

TEST(EscapeTest, ControlCharactersAreShownNotSent) {
  struct Case {
    std::string raw, shown;
  } cases[] = {
      {"plain \xc3\xa9 \xe2\x96\x88", "plain \xc3\xa9 \xe2\x96\x88"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"\x1b[2J\r\x7f", "\\x1b[2J\\x0d\\x7f"},
      {std::string("\0\x01\x08\x0b\x1f", 5), "\\x00\\x01\\x08\\x0b\\x1f"},
      {"\xc2\x85\xc2\x9b\xc2\x80\xc2\xa0", "\\u0085\\u009b\\u0080\xc2\xa0"},
      {"\xc2", "\xc2"},
  };
  for (const Case& c : cases) {
    // Both ways out, the returned string and the direct write to a stream, must give the same
    // text.
    EXPECT_EQ(escapeServiceText(c.raw), c.shown);
    std::ostringstream out;
    writeServiceText(out, c.raw);
    EXPECT_EQ(out.str(), c.shown);
  }
}

// The table is carried from call to call: "a" reaches 2 from the first and third texts, and the
// last text stays one word because only a blank splits.
TEST(WordsTest, PiecesBetweenSingleBlanks) {
  CountTable words;
  mapWords("a  b", words);
  mapWords("", words);
  mapWords("A a ", words);
  mapWords("x\ny\t#z", words);
  EXPECT_EQ(words, (CountTable{{"a", 2}, {"A", 1}, {"b", 1}, {"", 3}, {"x\ny\t#z", 1}}));
}

TEST(WordsTest, SectionListsWordsCountedMoreThanTen) {
  std::vector<Tweet> tweets;
  // Ten texts are "over at" and the last is "over " with nothing behind the blank, which yields
  // one empty word.
  for (int i = 0; i < 11; ++i)
    tweets.push_back({"", 0, "", "over " + std::string(i < 10 ? "at" : "")});
  // "over" 11 times, "at" 10 times, the empty word once.
  std::ostringstream out;
  // The call both prints the section and returns the full table. "at" with exactly 10 is therefore
  // missing from the output but still found in the result, where later steps such as the hashtag
  // table can use it.
  CountTable words = analyzeWords(tweets, out);
  EXPECT_EQ(out.str(), "3\n11 - over,\n \n");
  EXPECT_EQ(words.at("at"), 10);

  std::ostringstream none;
  // Two distinct words are counted and neither passes the limit, so just the number and the
  // closing blank line remain.
  analyzeWords({{"", 0, "", "just once"}}, none);
  EXPECT_EQ(none.str(), "2\n \n");
}

TEST(WordsTest, SortedListing) {
  std::ostringstream out;
  // Counts run downwards, the empty word is listed like any other, and "low" with 3 falls under
  // the limit of 10.
  printSortedMapStringInt({{"x", 12}, {"y", 14}, {"z", 12}, {"", 13}, {"low", 3}}, 10, out);
  std::string text = out.str();
  EXPECT_EQ(text.substr(0, 20), "14 - y,\n13 - ,\n12 - ");
  // Offset 15 is where the first line with 12 starts, after 8 characters for "14 - y," and 7 for
  // "13 - ,", newlines included. The words x and z tie, so either may come first.
  EXPECT_EQ(lines(text.substr(15)), (std::multiset<std::string>{"12 - x,", "12 - z,"}));

  std::ostringstream escaped;
  // The escape byte inside a word is made visible, while the newline is kept and breaks the listed
  // entry over two lines.
  printSortedMapStringInt({{"a\x1b[31mb\nc", 3}}, 2, escaped);
  EXPECT_EQ(escaped.str(), "3 - a\\x1b[31mb\nc,\n");

  std::ostringstream threshold;
  printSortedMapStringInt({{"two", 2}, {"three", 3}}, 2, threshold);
  EXPECT_EQ(threshold.str(), "3 - three,\n");
}

TEST(HashtagsTest, WordsContainingHash) {
  CountTable words{{"#a", 3}, {"#a,", 1}, {"b#", 2}, {"c#d", 5}, {"plain", 9}, {"", 4}};
  // The tweets argument is empty, so the result can come only from the word table; counts are
  // copied over unchanged.
  EXPECT_EQ(analyzeHashtags({}, words), (CountTable{{"#a", 3}, {"#a,", 1}, {"b#", 2}, {"c#d", 5}}));
}

// Monday's 80 is the full 40 glyphs, so one glyph stands for two posts. Friday's 15 is cut to 7
// rather than rounded to 8, and Wednesday's 1 is raised to one glyph instead of vanishing. Days
// without posts keep their row but get neither a glyph nor the lowest label.
TEST(ChartsTest, WeekdayWorkedExample) {
  std::vector<Tweet> tweets = repeat(80, "Mon Jan 01 10:00:00 +0000 2024");
  for (auto& t : repeat(30, "Tue Jan 02 10:00:00 +0000 2024")) tweets.push_back(t);
  for (auto& t : repeat(1, "Wed Jan 03 10:00:00 +0000 2024")) tweets.push_back(t);
  for (auto& t : repeat(15, "Fri Jan 05 10:00:00 +0000 2024")) tweets.push_back(t);
  std::ostringstream out;
  analyzeDays(tweets, out);
  EXPECT_EQ(out.str(), "Mon - 80tw\t" RED + bar(40) +
                           "\thighest" RESET
                           " \n"
                           "Tue - 30tw\t" +
                           bar(15) +
                           RESET
                           " \n"
                           "Wed - 1tw\t" CYAN +
                           bar(1) +
                           "\tlowest" RESET
                           " \n"
                           "Thu - 0tw\t" RESET
                           " \n"
                           "Fri - 15tw\t" +
                           bar(7) +
                           RESET
                           " \n"
                           "Sat - 0tw\t" RESET
                           " \n"
                           "Sun - 0tw\t" RESET " \n");
}

TEST(ChartsTest, Bars) {
  struct Case {
    // The bounds are passed in rather than worked out by printBar, so a row can be checked without
    // a table. With 1 of 1000 the share is 0.04 glyphs, which still prints one.
    std::int64_t n, lowest, highest;
    std::string line;
  } cases[] = {
      {3, 1, 7, bar(17) + RESET " \n"},
      {7, 1, 7, RED + bar(40) + "\thighest" RESET " \n"},
      {5, 5, 5, CYAN RED + bar(40) + "\tlowest\thighest" RESET " \n"},
      {1, 1, 1000, CYAN + bar(1) + "\tlowest" RESET " \n"},
      {0, 1, 9, RESET " \n"},
      {0, 0, 0, RESET " \n"},  // the lines of an empty table
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    printBar(c.n, c.lowest, c.highest, out);
    // The message gives n and highest, as the rows share one assertion.
    EXPECT_EQ(out.str(), c.line) << c.n << "/" << c.highest;
  }
}

// Two posts at 23 give the highest, and one at 07 is half of it: 1 * 40 / 2 is 20 glyphs. Rows
// without posts are compared as well, so a key written to the wrong hour would show up.
TEST(ChartsTest, HourChart) {
  std::vector<Tweet> tweets =
      tweetsAt({"Sun Dec 20 23:59:59 +0000 2020", "Sun Dec 20 23:00:00 +0000 2020",
                "Sat Dec 19 07:15:00 +0000 2020",
                // No time field: counted for its weekday only.
                "Sat Dec", "",
                // Not a charted label, but it takes part in lowest.
                "Mon Dec 21 7:00"});
  std::ostringstream out;
  // The call counts and prints in one step, and what it printed is compared as a whole below.
  analyzeHours(tweets, out);
  std::string expected;
  for (int h = 0; h < 24; ++h) {
    std::string label = hourLabel(h);
    if (h == 7) {
      expected += "07h\t-\t1tw\t" CYAN + bar(20) + "\tlowest" RESET " \n";
    } else if (h == 23) {
      expected += "23h\t-\t2tw\t" RED + bar(40) + "\thighest" RESET " \n";
    } else {
      expected += label + "h\t-\t0tw\t" RESET " \n";
    }
  }
  EXPECT_EQ(out.str(), expected);

  std::ostringstream days;
  analyzeDays(tweets, days);
  // The key "" of the empty created_at takes part in lowest without a line.
  EXPECT_NE(days.str().find("Mon - 1tw\t" CYAN + bar(20) + "\tlowest" RESET " \n"),
            std::string::npos);
  // Saturday reaches 2 because the text "Sat Dec" still has a weekday, though it has no hour.
  EXPECT_NE(days.str().find("Sat - 2tw\t" RED + bar(40) + "\thighest" RESET " \n"),
            std::string::npos);
}

TEST(ChartsTest, EmptyTablesPrintPlainLines) {
  std::ostringstream out;
  printDays({}, out);
  printHours({}, out);
  std::string text = out.str();
  // 7 weekday rows plus 24 hour rows, with no heading when the two print functions are called
  // directly.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 31);
  EXPECT_EQ(text.find("\u2588"), std::string::npos);
  EXPECT_EQ(text.find("\033[3"), std::string::npos);
  EXPECT_EQ(text.find("lowest"), std::string::npos);
}

TEST(ChartsTest, SectionHeadingsAndServiceTextInKeysIsHarmless) {
  std::ostringstream out;
  // The control sequence stands where the weekday would be. It becomes a key without a row of its
  // own, so the chart prints only its fixed labels.
  analyzeDates(tweetsAt({"\x1b[2J 1 2 3"}), out);
  std::string text = out.str();
  EXPECT_EQ(text.substr(0, 39), "Weekly activity distribution (per day)\n");
  EXPECT_NE(text.find(" \nDaily activity distribution (per hour)\n00h\t-\t0tw\t"),
            std::string::npos);
  // The raw sequence must not reach the stream in any form that a terminal would act on.
  EXPECT_EQ(text.find('\x1b' + std::string("[2J")), std::string::npos);
}

// The name ends at the next angle bracket of either kind, or at the end of the text when there is
// none, as in "<a>name". Text without a tag gives the empty name, not the text itself, and is
// still counted once.
TEST(SourcesTest, ClientNames) {
  struct Case {
    std::string source, name;
  } cases[] = {
      {"<a href=\"http://twitter.com\" rel=\"nofollow\">Twitter Web Client</a>",
       "Twitter Web Client"},
      {"<a href=\"x\">Tweetbot for i\xce\x9fS &amp; Mac</a>", "Tweetbot for i\xce\x9fS &amp; Mac"},
      {"<a href=\"x\"></a>", ""},
      {"<a>name", "name"},
      {"<a>one>two", "one"},
      {"web", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analyzeSource({{"", 0, c.source, ""}}), (CountTable{{c.name, 1}})) << c.source;
  }
}

TEST(SourcesTest, Lines) {
  std::vector<Tweet> tweets = {{"", 0, "<a>web</a>", ""},
                               {"", 0, "<a>\x1b]0;pwn\x07</a>", ""},
                               {"", 0, "<a>web</a>", ""},
                               {"", 0, "<a></a>", ""}};
  std::ostringstream out;
  printSources(analyzeSource(tweets), out);
  // Two posts from "web" merge into one line with 2tw. The nameless anchor keeps its own line,
  // with nothing before the colon.
  EXPECT_EQ(lines(out.str()), (std::multiset<std::string>{
                                  GREEN "web: " RESET "2tw\t",
                                  GREEN "\\x1b]0;pwn\\x07: " RESET "1tw\t",
                                  GREEN ": " RESET "1tw\t",
                              }));
  std::ostringstream none;
  printSources({}, none);
  EXPECT_EQ(none.str(), "");
}

// One tweet: every table has a single entry, so the whole report is fixed.
TEST(ReportTest, WholeReportForOneTweet) {
  // Declared before the client, so that it outlives the transport that is given its address.
  std::vector<SentRequest> sent;
  TwitterClient client(
      {}, std::make_unique<FakeTransport>(
              [](std::size_t i, const std::string&) {
                // The first request gets the single post and the next an empty page, which ends
                // the fetch; the count of two requests is checked at the end.
                return ok(i == 0 ? R"([{"id":5,"created_at":"Tue Jul 26 03:46:40 +0000 2016",
                                   "source":"<a href=\"u\">web</a>","text":"#go"}])"
                                 : "[]");
              },
              &sent));
  // The blanks around the name and the carriage return must be dropped, while the typed '@' and
  // the capital letter stay. The report puts its own '@' in front, hence "@@Jack".
  std::istringstream in("  @Jack \r\n");
  std::ostringstream out, err;
  LineReader newcommand(in, out);
  // Fetch messages go to err, so out holds just the prompt and the report and can be compared byte
  // for byte.
  getUserTweets(client, newcommand, out, FetchReporter{err});
  // The one word "#go" is counted, but it passes neither the limit of 10 for words nor that of 2
  // for hashtags, so both lists are empty.
  std::string expected = "enter username: @user selected: " CYAN "@@Jack\n" RESET
                         "-----------------------\n"
                         "Word frequency (more than 10 times):\n1\n \n"
                         "Hashtags used (more than 2 times): \n\n"
                         "Weekly activity distribution (per day)\n"
                         "Mon - 0tw\t" RESET " \nTue - 1tw\t" CYAN RED +
                         bar(40) +
                         "\tlowest\thighest" RESET
                         " \n"
                         "Wed - 0tw\t" RESET " \nThu - 0tw\t" RESET " \nFri - 0tw\t" RESET
                         " \n"
                         "Sat - 0tw\t" RESET " \nSun - 0tw\t" RESET
                         " \n \n"
                         "Daily activity distribution (per hour)\n";
  // The post's hour is 03. As the only entry it is lowest and highest at once, so its row has both
  // colours and both labels.
  for (int h = 0; h < 24; ++h) {
    std::string label = hourLabel(h);
    expected += label + "h\t-\t" +
                (h == 3 ? "1tw\t" CYAN RED + bar(40) + "\tlowest\thighest" : std::string("0tw\t")) +
                RESET " \n";
  }
  expected += "\nDevices:\n" GREEN "web: " RESET
              "1tw\t\n \n"
              "first tweet analyzed: Tue Jul 26 03:46:40 +0000 2016\n"
              "last tweet analyzed: Tue Jul 26 03:46:40 +0000 2016\n \n"
              "Total of 1 tweets analyzed\n \nUser @@Jack analysis finished\n";
  EXPECT_EQ(out.str(), expected);
  ASSERT_EQ(sent.size(), 2u);
  // The '@' is part of the name that is sent, percent-encoded as %40.
  EXPECT_NE(sent[0].url.find("screen_name=%40Jack"), std::string::npos);
}

TEST(ReportTest, FirstIsOldestLastIsNewest) {
  std::vector<SentRequest> sent;
  TwitterClient client({}, std::make_unique<FakeTransport>(
                               [](std::size_t i, const std::string&) {
                                 // The pages overlap: id 8 ends the first and starts the second,
                                 // and must be counted once, which makes the total 3. The
                                 // created_at texts are not real dates, so first and last have to
                                 // follow from the order of the posts and not from reading the
                                 // times.
                                 return ok(i == 0 ? R"([{"id":9,"created_at":"Wed newest"},
                                                      {"id":8,"created_at":"Wed \u0085middle"}])"
                                           : i == 1
                                               ? R"([{"id":8},{"id":7,"created_at":"Tue oldest"}])"
                                               : "[]");
                               },
                               &sent));
  std::istringstream in("x\n");
  std::ostringstream out, err;
  LineReader newcommand(in, out);
  getUserTweets(client, newcommand, out, FetchReporter{err});
  std::string text = out.str();
  // The labels run against the fetch order: the post fetched last is "first", and the one fetched
  // first is "last".
  EXPECT_NE(text.find("\n \nfirst tweet analyzed: Tue oldest\nlast tweet analyzed: Wed newest\n \n"
                      "Total of 3 tweets analyzed\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace flockscope
