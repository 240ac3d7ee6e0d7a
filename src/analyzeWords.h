// The word section of the report: how often each blank-separated word occurs.
#ifndef FLOCKSCOPE_ANALYZE_WORDS_H_
#define FLOCKSCOPE_ANALYZE_WORDS_H_

#include <string_view>
#include <vector>

#include "base/countTable.h"
#include "model/tweet.h"

namespace flockscope {

// Adds the pieces of `text` cut at every single blank (0x20) to `words`; a
// text with k blanks gives k + 1 pieces, empty ones included. Returns `words`.
CountTable& mapWords(std::string_view text, CountTable& words);

// The word table of all texts.
CountTable analyzeWords(const std::vector<Tweet>& tweets);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYZE_WORDS_H_
