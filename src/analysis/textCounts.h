// The texts of an account's posts counted in one pass: the pieces of every
// text (the Report's words and hashtags) and the content words of the posts
// that are not reposts, each piece cut into words once however often it
// occurs.
#ifndef FLOCKSCOPE_ANALYSIS_TEXT_COUNTS_H_
#define FLOCKSCOPE_ANALYSIS_TEXT_COUNTS_H_

#include <vector>

#include "analysis/contentWords.h"
#include "base/countTable.h"
#include "model/tweet.h"

namespace flockscope {

struct TextCounts {
  CountTable words;                      // analyzeWords(tweets)
  CountTable hashtags;                   // analyzeHashtags(tweets, words)
  std::vector<WordCount> content_words;  // analyzeContentWords(tweets)
};

TextCounts countTexts(const std::vector<Tweet>& tweets);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_TEXT_COUNTS_H_
