// The posting-client table and its lines.
#include "analyzeSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "reportBytes.h"

namespace flockscope {
namespace {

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
  printSources(analyzeSource(tweets), kColors, out);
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
