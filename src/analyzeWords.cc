#include "analyzeWords.h"

#include <utility>

#include "analysis/textCounts.h"

namespace flockscope {

CountTable& mapWords(std::string_view text, CountTable& words) {
  forEachPiece(text, [&words](std::string_view piece) { addOccurrence(words, piece); });
  return words;
}

CountTable analyzeWords(const std::vector<Tweet>& tweets) {
  TextCounter counter(false);
  for (const Tweet& tweet : tweets) counter.add(tweet);
  return std::move(counter).finish().words;
}

}  // namespace flockscope
