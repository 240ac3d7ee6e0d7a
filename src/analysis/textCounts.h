// The texts of an account's posts counted one post at a time: the pieces of
// every text (the Report's words and hashtags) and, when asked for, the
// content words of the posts that are not reposts, each distinct piece cut
// into words once however often it occurs.
#ifndef FLOCKSCOPE_ANALYSIS_TEXT_COUNTS_H_
#define FLOCKSCOPE_ANALYSIS_TEXT_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// The distinct pieces of the texts with their counts, in the order first
// seen, each piece's bytes copied once into blocks of its own and found
// through an open-addressing table of entry numbers and hashes: it costs
// little beside the CountTable it is turned into. Its blocks and table start
// small and grow, so that the table of few posts is small.
class PieceTable {
 public:
  struct Entry {
    const char* data = nullptr;  // in the table's blocks
    std::uint32_t size = 0;
    std::uint32_t words_begin = 0;  // its words' numbers in words()
    std::int64_t count = 0;
    std::uint32_t words_count = 0;

    std::string_view piece() const { return {data, size}; }
  };

  PieceTable() : slots_(16) {}

  // The entry of `piece`, with its count 0 when it is new.
  Entry& find(std::string_view piece);
  // The number of `entry`, one of entries(), from 0.
  std::uint32_t numberOf(const Entry& entry) const {
    return static_cast<std::uint32_t>(&entry - entries_.data());
  }
  // Every entry, in the order first seen.
  const std::vector<Entry>& entries() const { return entries_; }
  // What the table holds in memory, roughly.
  std::size_t heldBytes() const;
  // The word numbers of the entries' pieces, as their words_begin and
  // words_count say; filled by the caller.
  std::vector<std::uint32_t>& words() { return words_; }

 private:
  struct Slot {
    std::uint32_t entry = 0;  // its number from 1; 0: an empty slot
    std::uint32_t hash = 0;
  };
  // Twice the slots, every entry placed again.
  void grow();
  // A copy of `piece`'s bytes in the blocks, for as long as the table lives.
  const char* stored(std::string_view piece);

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> words_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_bytes_ = 0;  // of all the blocks
  std::size_t block_size_ = 0;   // of the last block, 0 before the first
  std::size_t block_left_ = 0;   // free bytes at the end of the last block
};

// The distinct pieces of a run's texts with their words, and the words: each
// piece's bytes kept and cut into words once for all the analyses that share
// it, each of which keeps only its own counts.
struct TextDictionary {
  // The pieces; an entry's count is not 0 once its words are cut (of a
  // dictionary of one analysis, the piece's count).
  PieceTable pieces;
  WordTable words;
};

class TextCounter {
 public:
  // Counts the pieces, and the content words too when `content_words`, those
  // through `dictionary`, a dictionary of its own when none is given.
  explicit TextCounter(bool content_words, std::shared_ptr<TextDictionary> dictionary = nullptr);

  // Counts the pieces of `tweet`'s text, and its content words unless it
  // is a repost.
  void add(const Tweet& tweet);
  // The counts of the posts added.
  TextCounts finish() &&;
  // What the counts hold in memory, roughly, a dictionary of its own too.
  std::size_t heldBytes() const;

 private:
  // add() with the pieces in the dictionary and their words counted.
  void addWithContentWords(const Tweet& tweet);
  // The count of the dictionary's piece `piece`, made 0 when it has none.
  std::int64_t& countOf(std::uint32_t piece);

  // A piece counted with content words: its number in the dictionary.
  struct Counted {
    std::uint32_t piece;
    std::int64_t count;
  };

  CountTable words_;  // without content words
  // With them: a dictionary of its own holds the counts of the pieces; of a
  // shared one, counted_ does.
  bool shared_;
  std::shared_ptr<TextDictionary> dictionary_;
  std::vector<Counted> counted_;      // in the order first seen
  std::vector<std::uint32_t> slots_;  // open addressing: the index in counted_ from 1, 0: empty
  ContentWordTally tally_;
  std::vector<std::string> cut_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_TEXT_COUNTS_H_
