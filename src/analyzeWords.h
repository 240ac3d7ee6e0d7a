// The word section of the report: how often each blank-separated word occurs.
#ifndef FLOCKSCOPE_ANALYZE_WORDS_H_
#define FLOCKSCOPE_ANALYZE_WORDS_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/countTable.h"
#include "model/tweet.h"

namespace flockscope {

// Calls visit(piece) for each piece of `text` cut at every single blank
// (0x20), in order: a text with k blanks gives k + 1 pieces, empty ones
// included. The pieces are views into `text`.
template <class Visit>
void forEachPiece(std::string_view text, Visit&& visit) {
  for (;;) {
    std::size_t blank = text.find(' ');
    visit(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
}

// Adds the pieces of `text` (forEachPiece) to `words`. Returns `words`.
CountTable& mapWords(std::string_view text, CountTable& words);

// The word table of all texts: what the analysis' TextCounter counts of them.
CountTable analyzeWords(const std::vector<Tweet>& tweets);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYZE_WORDS_H_
