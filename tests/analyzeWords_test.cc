// The word and hashtag tables and their listings.
#include "analyzeWords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "analysis/report.h"
#include "analyzeHashtags.h"
#include "getUserTweets.h"
#include "output/reportText.h"
#include "printSortedMapStringInt.h"
#include "reportBytes.h"

namespace flockscope {
namespace {

// Each call adds to the same table. The empty word is counted three times: between the two blanks
// of "a  b", for the empty text, and after the trailing blank of "A a ". Case is kept apart, and
// newlines and tabs do not split.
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
  for (int i = 0; i < 11; ++i)
    tweets.push_back({"", 0, "", "over " + std::string(i < 10 ? "at" : "")});
  // "over" 11 times, "at" 10 times, the empty word once.
  std::ostringstream out;
  Report report = analyzeTweets(tweets);
  printReport(report, "x", kColors, out);
  // The 3 is the number of distinct words, including those below the limit. The cut at 60
  // characters takes in the next heading's first word, so an extra listed word would fail the
  // test.
  EXPECT_EQ(out.str().substr(0, 60),
            "Word frequency (more than 10 times):\n3\n11 - over,\n \nHashtags");
  EXPECT_EQ(report.words.at("at"), 10);

  std::ostringstream none;
  printReport(analyzeTweets({{"", 0, "", "just once"}}), "x", kColors, none);
  EXPECT_EQ(none.str().substr(0, 49), "Word frequency (more than 10 times):\n2\n \nHashtags");
}

TEST(WordsTest, SortedListing) {
  std::ostringstream out;
  printSortedMapStringInt({{"x", 12}, {"y", 14}, {"z", 12}, {"", 13}, {"low", 3}}, 10, out);
  std::string text = out.str();
  // Twenty characters reach just past "12 - ", where the tied words begin. Their order is not
  // fixed, so the two lines from offset 15 on are compared without regard to order.
  EXPECT_EQ(text.substr(0, 20), "14 - y,\n13 - ,\n12 - ");
  EXPECT_EQ(lines(text.substr(15)), (std::multiset<std::string>{"12 - x,", "12 - z,"}));

  std::ostringstream escaped;
  printSortedMapStringInt({{"a\x1b[31mb\nc", 3}}, 2, escaped);
  EXPECT_EQ(escaped.str(), "3 - a\\x1b[31mb\nc,\n");

  std::ostringstream threshold;
  // The limit itself is excluded: with a limit of 2, a count of 2 is dropped and 3 is listed.
  printSortedMapStringInt({{"two", 2}, {"three", 3}}, 2, threshold);
  EXPECT_EQ(threshold.str(), "3 - three,\n");
}

TEST(HashtagsTest, WordsContainingHash) {
  // A '#' anywhere in the word is enough. Punctuation is not stripped, so "#a" and "#a," keep
  // separate counts, and the count of 1 shows that this table applies no minimum.
  CountTable words{{"#a", 3}, {"#a,", 1}, {"b#", 2}, {"c#d", 5}, {"plain", 9}, {"", 4}};
  EXPECT_EQ(analyzeHashtags({}, words), (CountTable{{"#a", 3}, {"#a,", 1}, {"b#", 2}, {"c#d", 5}}));
}

}  // namespace
}  // namespace flockscope
