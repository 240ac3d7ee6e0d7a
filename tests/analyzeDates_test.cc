// The weekday and hour charts.
#include "analyzeDates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "reportBytes.h"

namespace flockscope {
namespace {

// Bar lengths are count * 40 / highest, cut to a whole number: with a highest of 80, 30 posts give
// 15 glyphs and 15 give 7 (from 7.5). The single Wednesday post would come to 0.5, yet a nonzero
// count still gets one glyph. Thursday, Saturday and Sunday have no posts and do not become the
// lowest, which stays at Wednesday's 1.
TEST(ChartsTest, WeekdayWorkedExample) {
  std::vector<Tweet> tweets = repeat(80, "Mon Jan 01 10:00:00 +0000 2024");
  // The loop keeps the temporary vector alive until it ends, so binding t by reference is valid
  // here.
  for (auto& t : repeat(30, "Tue Jan 02 10:00:00 +0000 2024")) tweets.push_back(t);
  for (auto& t : repeat(1, "Wed Jan 03 10:00:00 +0000 2024")) tweets.push_back(t);
  for (auto& t : repeat(15, "Fri Jan 05 10:00:00 +0000 2024")) tweets.push_back(t);
  std::ostringstream out;
  printDays(analyzeDays(tweets), kColors, out);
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
    // The first row shows the cut: 3 * 40 / 7 is 17.1, so 17 glyphs. When n equals both bounds,
    // both colour codes and both labels appear, lowest first. A zero count gets no colour, glyph
    // or label, even when lowest and highest are zero too.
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
    printBar(c.n, c.lowest, c.highest, kColors, out);
    EXPECT_EQ(out.str(), c.line) << c.n << "/" << c.highest;
  }
}

// Hour 23 has two posts and sets the full width of 40, so the one post at 07 gets 20 glyphs. The
// other 22 rows are still printed, with zero counts.
TEST(ChartsTest, HourChart) {
  std::vector<Tweet> tweets =
      tweetsAt({"Sun Dec 20 23:59:59 +0000 2020", "Sun Dec 20 23:00:00 +0000 2020",
                "Sat Dec 19 07:15:00 +0000 2020",
                // No time field: counted for its weekday only.
                "Sat Dec", "",
                // Not a charted label, but it takes part in lowest.
                "Mon Dec 21 7:00"});
  std::ostringstream out;
  printHours(analyzeHours(tweets), kColors, out);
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

  // The same posts by weekday: Sunday and Saturday have two each, Saturday's second being the text
  // without a time. Monday's one post is half of the highest, hence 20 glyphs.
  std::ostringstream days;
  printDays(analyzeDays(tweets), kColors, days);
  // The key "" of the empty created_at takes part in lowest without a line.
  EXPECT_NE(days.str().find("Mon - 1tw\t" CYAN + bar(20) + "\tlowest" RESET " \n"),
            std::string::npos);
  EXPECT_NE(days.str().find("Sat - 2tw\t" RED + bar(40) + "\thighest" RESET " \n"),
            std::string::npos);
}

TEST(ChartsTest, EmptyTablesPrintPlainLines) {
  std::ostringstream out;
  printDays({}, kColors, out);
  printHours({}, kColors, out);
  std::string text = out.str();
  // Seven weekday rows and 24 hour rows make 31 lines; the headings come from printDates, which is
  // not called here.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 31);
  EXPECT_EQ(text.find("\u2588"), std::string::npos);
  // This prefix matches the colour codes in use but not the reset code, which every row still
  // carries.
  EXPECT_EQ(text.find("\033[3"), std::string::npos);
  EXPECT_EQ(text.find("lowest"), std::string::npos);
}

TEST(ChartsTest, SectionHeadings) {
  std::ostringstream out;
  // The first and fourth fields match no weekday or hour row, so the 00h row checked below must
  // show zero.
  std::vector<Tweet> tweets = tweetsAt({"\x1b[2J 1 2 3"});
  printDates(analyzeDays(tweets), analyzeHours(tweets), kColors, out);
  std::string text = out.str();
  // The first heading is 38 characters plus its newline, hence 39.
  EXPECT_EQ(text.substr(0, 39), "Weekly activity distribution (per day)\n");
  EXPECT_NE(text.find(" \nDaily activity distribution (per hour)\n00h\t-\t0tw\t"),
            std::string::npos);
}

}  // namespace
}  // namespace flockscope
