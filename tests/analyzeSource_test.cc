// The posting-client table and its lines.
#include "analyzeSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "reportBytes.h"

namespace flockscope {
namespace {

// For an anchor, the name is the text after the first '>' up to the next angle bracket or the end,
// so "<a>one>two" gives "one". Without a '>' the name is empty, but the post is still counted
// under that empty key. Entities such as &amp; stay undecoded.
TEST(SourcesTest, ClientNames) {
  struct Case {
    std::string source;
    SourceForm form;
    std::string name;
  } cases[] = {
      {"<a href=\"http://twitter.com\" rel=\"nofollow\">Twitter Web Client</a>",
       SourceForm::kAnchor, "Twitter Web Client"},
      {"<a href=\"x\">Tweetbot for i\xce\x9fS &amp; Mac</a>", SourceForm::kAnchor,
       "Tweetbot for i\xce\x9fS &amp; Mac"},
      {"<a href=\"x\"></a>", SourceForm::kAnchor, ""},
      {"<a>name", SourceForm::kAnchor, "name"},
      {"<a>one>two", SourceForm::kAnchor, "one"},
      {"web", SourceForm::kAnchor, ""},
      {"", SourceForm::kAnchor, ""},
      // A plain name is the name, whatever it holds.
      {"Twitter Web App", SourceForm::kName, "Twitter Web App"},
      {"<a>x</a>", SourceForm::kName, "<a>x</a>"},
      {"", SourceForm::kName, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analyzeSource({{"", 0, c.source, "", c.form}}), (CountTable{{c.name, 1}}))
        << c.source;
  }
}

// The form decides whether a post counts, not the source text: post 4 has text but is marked
// absent, so it is left out. A plain name and an anchor holding the same name share one entry,
// which gives the count of 2.
TEST(SourcesTest, TweetsWithoutAClientAreNotCounted) {
  std::vector<Tweet> tweets = {{"", 1, "", "", SourceForm::kAbsent},
                               {"", 2, "Twitter for iPhone", "", SourceForm::kName},
                               {"", 3, "<a>Twitter for iPhone</a>", "", SourceForm::kAnchor},
                               {"", 4, "ignored", "", SourceForm::kAbsent}};
  CountTable sources = analyzeSource(tweets);
  EXPECT_EQ(sources, (CountTable{{"Twitter for iPhone", 2}}));
  // One entry in the table is enough for false, even though two of the four posts have no client.
  EXPECT_FALSE(noPostHasClient(4, sources));

  std::vector<Tweet> without = {{"", 1, "", "", SourceForm::kAbsent},
                                {"", 2, "", "", SourceForm::kAbsent}};
  CountTable none = analyzeSource(without);
  EXPECT_EQ(none, CountTable{});
  EXPECT_TRUE(noPostHasClient(2, none));
  // No tweets at all is not "no client".
  EXPECT_FALSE(noPostHasClient(0, analyzeSource({})));
  // An anchor without a name still is a client (the empty name).
  EXPECT_FALSE(noPostHasClient(1, analyzeSource({{"", 1, "web", ""}})));
}

TEST(SourcesTest, Lines) {
  // These initializers leave out the form, so the default applies, and it reads the text as an
  // anchor.
  std::vector<Tweet> tweets = {{"", 0, "<a>web</a>", ""},
                               {"", 0, "<a>\x1b]0;pwn\x07</a>", ""},
                               {"", 0, "<a>web</a>", ""},
                               {"", 0, "<a></a>", ""}};
  std::ostringstream out;
  printSources(analyzeSource(tweets), kColors, out);
  // Lines are compared as a multiset, so the order of clients is left open while a repeated line
  // would still be noticed. The control bytes in the second name must come out as visible \x1b and
  // \x07.
  EXPECT_EQ(lines(out.str()), (std::multiset<std::string>{
                                  GREEN "web: " RESET "2tw\t",
                                  GREEN "\\x1b]0;pwn\\x07: " RESET "1tw\t",
                                  GREEN ": " RESET "1tw\t",
                              }));
  std::ostringstream none;
  printSources({}, kColors, none);
  EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace flockscope
