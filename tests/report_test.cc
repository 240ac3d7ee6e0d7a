// The whole text report of an analysis run.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "api/twitterClient.h"
#include "fakeTransport.h"
#include "getUserTweets.h"
#include "hostileNames.h"
#include "output/reportText.h"
#include "reportBytes.h"

namespace flockscope {
namespace {

// One tweet: every table has a single entry, so the whole report is fixed.
TEST(ReportTest, WholeReportForOneTweet) {
  // Declared before the client because the transport keeps a pointer to it. Locals are destroyed
  // in reverse order, so the vector outlives the transport that writes into it.
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClient client(
      {},
      std::make_unique<FakeTransport>(
          [](std::size_t i, const std::string&) {
            // Request 0 gets the only tweet and each later request an empty array, which ends the
            // fetch.
            return ok(i == 0 ? R"([{"id":5,"created_at":"Tue Jul 26 03:46:40 +0000 2016",
                                   "source":"<a href=\"u\">web</a>","text":"#go"}])"
                             : "[]");
          },
          &sent),
      clock);
  // The spaces around the name and the carriage return are dropped, but the at sign stays part of
  // the name. The report puts its own at sign in front, hence "@@Jack" below.
  std::istringstream in("  @Jack \r\n");
  std::ostringstream out, err;
  // The reader prompts on the same stream the report goes to, so the expected text starts with the
  // prompt.
  LineReader newcommand(in, out);
  getUserTweets(client, clock, newcommand, {}, Console{out, err});
  // With one tweet, Tuesday is both the lowest and the highest day, so its row carries both labels
  // after a full bar of 40. Days with no tweets get neither bar nor label: a zero does not count
  // as the lowest.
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
  // The tweet's time, 03:46:40, falls in hour 3, so that row alone has a bar; the other 23 show
  // zero.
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
  // One request brought the tweet and one the empty page. The check is fatal because the next line
  // indexes the first element.
  ASSERT_EQ(sent.size(), 2u);
  // The typed at sign reaches the service percent-encoded, as %40.
  EXPECT_NE(sent[0].url.find("screen_name=%40Jack"), std::string::npos);
}

// The first tweet analyzed is the last one fetched, since pages run from newest to oldest. The
// dates here are not real timestamps, so the result can only come from the order of the posts, and
// the dates are printed as received.
TEST(ReportTest, FirstIsOldestLastIsNewest) {
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClient client({},
                       std::make_unique<FakeTransport>(
                           [](std::size_t i, const std::string&) {
                             return ok(i == 0   ? R"([{"id":9,"created_at":"Wed newest"},
                                                      {"id":8,"created_at":"Wed \u0085middle"}])"
                                       : i == 1 ? R"([{"id":8},{"id":7,"created_at":"Tue oldest"}])"
                                                : "[]");
                           },
                           &sent),
                       clock);
  std::istringstream in("x\n");
  std::ostringstream out, err;
  LineReader newcommand(in, out);
  getUserTweets(client, clock, newcommand, {}, Console{out, err});
  std::string text = out.str();
  EXPECT_NE(text.find("\n \nfirst tweet analyzed: Tue oldest\nlast tweet analyzed: Wed newest\n \n"
                      "Total of 3 tweets analyzed\n"),
            std::string::npos)
      << text;
}

// Where no post names its client, as the version 2 service no longer does,
// the Devices section says so in one line; one post with a client lists it.
TEST(ReportTest, DevicesWithoutAnyClient) {
  Tweet plain{.created_at = "Mon Dec 21 22:10:32 +0000 2020",
              .id = 1,
              .source = "",
              .text = "x",
              .source_form = SourceForm::kAbsent};
  // The copy differs only in its id and its client, so any difference between the two reports
  // comes from the client.
  Tweet named = plain;
  named.id = 2;
  named.source = "Buffer";
  named.source_form = SourceForm::kName;
  struct Case {
    std::vector<Tweet> tweets;
    // Runs from the heading into the next section, so a stray line between them fails the match.
    // In the mixed case the post without a client adds no line of its own.
    std::string devices;
  } cases[] = {
      {{plain, plain}, "Devices:\nno posting client given by the service\n \nfirst tweet"},
      {{plain, named}, "Devices:\nBuffer: 1tw\t\n \nfirst tweet"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    printReport(analyzeTweets(c.tweets), "a", kNoColors, out);
    EXPECT_NE(out.str().find(c.devices), std::string::npos) << out.str();
  }
}

// Every line of the text writer that names the account shows the name as
// the terminal escaping shows it, with or without tweets.
TEST(ReportTest, TheTextWriterShowsNamesEscaped) {
  AccountAnalysis one, none;
  one.report = analyzeTweets({{"Mon Dec 21 22:10:32 +0000 2020", 1, "", "x"}});
  // An empty list gives a report of zero tweets, which the writer answers with a single line
  // instead of the tables.
  none.report = analyzeTweets({});
  for (const ShownName& name : hostileNames()) {
    TextWriter writer(kColors);
    std::ostringstream out;
    writer.writeStart(name.raw, out);
    const Account account{Service::kX, {}, name.raw};
    writer.writeReport(account, one, std::nullopt, out);
    // Both reports go to one stream, so the check of the ending covers the last line of the first
    // and the whole of the second.
    writer.writeReport(account, none, std::nullopt, out);
    std::string text = out.str();
    EXPECT_TRUE(text.starts_with("user selected: " CYAN "@" + name.shown +
                                 "\n" RESET "-----------------------\n"))
        << name.shown;
    EXPECT_TRUE(text.ends_with("\nUser @" + name.shown + " analysis finished\nUser @" + name.shown +
                               " does not have tweets\n"))
        << name.shown;
  }
}

// The menu's report keeps a name's and a client's bidirectional controls
// and zero-width characters as received; a batch's report shows them.
TEST(ReportTest, ABatchTextWriterShowsInvisibleCharacters) {
  // The UTF-8 bytes of U+202E, the right-to-left override, and U+200B, the zero width space.
  const std::string rlo = "\xe2\x80\xae", zwsp = "\xe2\x80\x8b";
  // The pieces are joined at run time: written in one literal, the "b" after \x8b would be read as
  // another hex digit of the escape.
  const std::string name = "mallory" + rlo, client = "bo" + zwsp + "b";
  AccountAnalysis one;
  one.report = analyzeTweets({Tweet{.created_at = "Mon Dec 21 22:10:32 +0000 2020",
                                    .id = 1,
                                    .source = client,
                                    .text = "x",
                                    .source_form = SourceForm::kName}});
  struct Case {
    InvisibleText invisible;
    // The text expected in the output. The outer variables of the same names hold the raw input,
    // which both cases pass to the writer unchanged.
    std::string name, client;
  } cases[] = {
      {InvisibleText::kAsReceived, name, client},
      {InvisibleText::kShown, "mallory\\u202e", "bo\\u200bb"},
  };
  for (const Case& c : cases) {
    // The setting belongs to the writer, so one choice governs the account's name in the start and
    // end lines as well as the client under Devices.
    TextWriter writer(kNoColors, c.invisible);
    std::ostringstream out;
    writer.writeStart(name, out);
    writer.writeReport(Account{Service::kX, {}, name}, one, std::nullopt, out);
    const std::string text = out.str();
    EXPECT_TRUE(text.starts_with("user selected: @" + c.name + "\n")) << text;
    EXPECT_NE(text.find("Devices:\n" + c.client + ": "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("User @" + c.name + " analysis finished\n")) << text;
  }
}

}  // namespace
}  // namespace flockscope
