/*
 * Splits tweet texts at blanks and accumulates the pieces of all of them in one table.
 */
#include "analyzeWords.h"

namespace flockscope {

CountTable& mapWords(std::string_view text, CountTable& words) {
  for (;;) {
    std::size_t blank = text.find(' ');
    // Without a further blank, npos makes substr take the whole rest.
    addOccurrence(words, text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return words;
}

CountTable analyzeWords(const std::vector<Tweet>& tweets) {
  CountTable words;
  for (const Tweet& tweet : tweets) mapWords(tweet.text, words);
  return words;
}

}  // namespace flockscope
