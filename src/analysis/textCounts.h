// The texts of an account's posts counted one post at a time: the pieces of
// every text (the Report's words and hashtags) and, when asked for, the
// content words of the posts that are not reposts, a piece that occurs again
// cut into words once however often it does.
#ifndef FLOCKSCOPE_ANALYSIS_TEXT_COUNTS_H_
#define FLOCKSCOPE_ANALYSIS_TEXT_COUNTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/contentWords.h"
#include "base/countTable.h"
#include "model/tweet.h"

namespace flockscope {

struct TextCounts {
  CountTable words;                      // the pieces (forEachPiece) of every text
  CountTable hashtags;                   // hashtagsOf(words)
  std::vector<WordCount> content_words;  // empty unless asked for
};

class TextCounter {
 public:
  // Counts the pieces, and the content words too when `content_words`.
  explicit TextCounter(bool content_words) : content_words_(content_words) {}

  void add(const Tweet& tweet);
  // The counts of the posts added.
  TextCounts finish() &&;

 private:
  // Where a piece's words are in words_of_pieces_.
  struct Cut {
    std::uint32_t begin = 0;
    std::uint32_t count = 0;
  };
  void addWithContentWords(const Tweet& tweet);

  bool content_words_;
  CountTable words_;
  // The cut of each piece seen more than once, by a view of its key in
  // words_ (a node's key does not move).
  std::unordered_map<std::string_view, Cut> cuts_;
  std::vector<std::uint32_t> words_of_pieces_;
  ContentWordTally tally_;
  std::vector<std::string> cut_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_TEXT_COUNTS_H_
