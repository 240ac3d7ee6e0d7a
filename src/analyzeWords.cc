/*
 * Gathers the pieces of all texts in one table. Two blanks in a row pass on an empty piece between
 * them.
 */
#include "analyzeWords.h"

namespace flockscope {

CountTable& mapWords(std::string_view text, CountTable& words) {
  forEachPiece(text, [&words](std::string_view piece) { addOccurrence(words, piece); });
  return words;
}

CountTable analyzeWords(const std::vector<Tweet>& tweets) {
  CountTable words;
  for (const Tweet& tweet : tweets) mapWords(tweet.text, words);
  return words;
}

}  // namespace flockscope
